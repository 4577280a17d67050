#pragma once
// The host's side of the services an extension may call: message boxes,
// change notifications, opening files and the folder picker. Notifications
// and openings are reported on standard output so that scripts can follow
// what an extension did; with a window, boxes and the picker are real ones.
#include "platform/shell/ShellServices.h"

#include <ostream>

namespace kestrune::shell {

class HostServices final : public IShellServices {
public:
    HostServices(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // Real boxes and folder picker (needs a QApplication).
    void SetGui(bool gui) { gui_ = gui; }
    // Files are reported but not opened.
    void SetLaunch(bool launch) { launch_ = launch; }

    int MessageBox(HWND owner, const std::string& text, const std::string& caption,
                   UINT style) override;
    void ChangeNotify(LONG event, UINT flags, const std::string& path) override;
    bool Execute(const std::string& verb, const std::string& file) override;
    std::optional<std::string> BrowseForFolder(const std::string& start) override;

private:
    std::ostream& out_;
    std::ostream& err_;
    bool gui_ = false;
    bool launch_ = true;
};

} // namespace kestrune::shell
