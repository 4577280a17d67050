#pragma once
// The registered shell extensions as a file manager loads them: the library
// that serves a class (found through the registry, loaded once and kept),
// the objects of its classes, the overlay identifiers with their icons, and
// the context menu the handlers build for a selection. The extension host and
// the file manager adapter share it. One caller at a time: a caller on
// several threads serialises its calls.
#include "platform/shell/ShellExtensions.h"
#include "platform/shell/ShellLibrary.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::shell {

struct LoadedOverlay {
    std::string name; // the overlay identifier
    ComPtr<IShellIconOverlayIdentifier> object;
    std::string icon; // its icon file, as its library names it; "" for none
};

// The context menu of one selection: the entries the handlers added, and the
// handlers that run their commands.
class ContextMenu {
public:
    const Menu& Entries() const { return menu_; }
    // Runs the command of the entry with identifier id through the handler
    // that added it: the handler's result, nothing when no handler did.
    std::optional<HRESULT> Invoke(UINT id) const;

private:
    friend class ExtensionLoader;
    struct Handler {
        ComPtr<IContextMenu> menu;
        UINT first = 0;
        UINT count = 0;
    };
    Menu menu_;
    std::vector<Handler> handlers_;
};

class ExtensionLoader {
public:
    // services is handed to every library loaded.
    explicit ExtensionLoader(IShellServices* services) : services_(services) {}

    // Loads a library (once per path); null with error set when it cannot.
    ShellLibrary* LoadLibrary(const std::string& path, std::string& error);
    // Creates an object of a registered class; error tells why not.
    HRESULT CreateInstance(const GUID& clsid, REFIID iid, void** out, std::string& error);

    // The registered overlay identifiers, created, in the registry's order;
    // one line in errors for each that could not be.
    std::vector<LoadedOverlay> LoadOverlays(std::vector<std::string>& errors);

    // The context menu that the handlers registered for files (or folders)
    // build for a selection of local paths; one line in errors for each
    // handler that could not be created.
    std::unique_ptr<ContextMenu> BuildContextMenu(const std::vector<std::string>& locals,
                                                  bool folder, std::vector<std::string>& errors);

private:
    IShellServices* services_;
    std::map<std::string, std::unique_ptr<ShellLibrary>> libraries_;
};

} // namespace kestrune::shell
