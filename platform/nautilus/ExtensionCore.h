#pragma once
// What the file manager adapter asks of the shell extensions, apart from the
// file manager's own types: the emblems of a drive item (one for each
// overlay it carries) and the context menu of a selection of drive items.
// The extensions are found as the shell finds them, through the registry,
// so that registering and unregistering them switches them on and off here
// too. Emblems may be asked from several threads at once.
#include "platform/shell/ExtensionLoader.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::nautilus {

class ExtensionCore {
public:
    explicit ExtensionCore(shell::IShellServices* services) : loader_(services) {}

    // The emblems of the overlays a drive item (its local path) carries, in
    // the order of the registered overlay identifiers, each named after its
    // overlay's icon (shell::EmblemNameOf). The identifiers are created at
    // the first call, as a file manager creates them when it first draws an
    // item.
    std::vector<std::string> Emblems(const std::string& local);

    // The context menu that the registered handlers build for a selection
    // of drive items (their local paths; folder: whether the first is a
    // folder). Its commands may wait long: run them off the GUI thread.
    std::shared_ptr<shell::ContextMenu> Menu(const std::vector<std::string>& locals, bool folder);

private:
    std::mutex mutex_; // the loader and the one-time creation of the overlays
    shell::ExtensionLoader loader_;
    std::optional<std::vector<shell::LoadedOverlay>> overlays_;
    std::vector<std::string> emblemNames_; // one per overlay
};

} // namespace kestrune::nautilus
