#pragma once
// The services of the file manager's process as the shell extensions reach
// them inside Nautilus: a change notification makes Nautilus ask again for
// the emblems of the items it names; a message box becomes a desktop
// notification (and a line on standard error); a file is opened with the
// desktop's application for it; there is no folder picker. The extensions
// call them from any thread; what touches Nautilus runs in its main context.
#include "platform/shell/ShellServices.h"

#include <functional>
#include <string>

namespace kestrune::nautilus {

class NautilusServices final : public shell::IShellServices {
public:
    // refresh(local, withItems) runs in the main context for each
    // notification: for the item of that local path, and with withItems
    // for the items inside it too (a folder's contents changed).
    explicit NautilusServices(std::function<void(const std::string&, bool)> refresh)
        : refresh_(std::move(refresh)) {}

    int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT style) override;
    void ChangeNotify(LONG event, UINT flags, const std::string& path) override;
    bool Execute(const std::string& verb, const std::string& file) override;
    std::optional<std::string> BrowseForFolder(const std::string& start) override;

private:
    std::function<void(const std::string&, bool)> refresh_;
};

} // namespace kestrune::nautilus
