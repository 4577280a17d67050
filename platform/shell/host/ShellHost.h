#pragma once
// The extension host: finds the registered extensions, loads their
// libraries, and asks them what the file manager asks them for a selection of
// paths (overlays, the context menu with its commands, property pages).
#include "platform/shell/ExtensionLoader.h"
#include "platform/shell/HostPath.h"
#include "platform/shell/ShellExtensions.h"
#include "platform/shell/ShellLibrary.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrune::shell {

class ShellHost {
public:
    explicit ShellHost(IShellServices* services) : loader_(services) {}

    // Creates an object of a registered class; error tells why not.
    HRESULT CreateInstance(const GUID& clsid, REFIID iid, void** out, std::string& error);

    // Loads a library (once per path).
    ShellLibrary* LoadLibrary(const std::string& path, std::string& error);

    // "overlay": one line per path: the path, a tab and the names of the
    // overlays it carries ("-" for none), and for an item with an overlay a
    // tab and the icon file of the one the file manager shows (the first in
    // the order of the registered identifiers; "(no icon)" when its library
    // has none). With picture, a PNG picture of the items with their
    // overlays is drawn into that file too (needs a Qt GUI application).
    int Overlay(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err,
                const std::string& picture = {});

    // "menu": the entries the handlers add for the selection; with a verb
    // (an entry's text or identifier) the command is invoked. With picture
    // (and no verb), a PNG picture of the menu as it pops up is drawn into
    // that file too (needs a Qt GUI application).
    int MenuCommand(const std::vector<std::string>& paths, const std::string& verb,
                    std::ostream& out, std::ostream& err, const std::string& picture = {});

    // The pages the property-sheet handlers add for the selection.
    std::vector<std::unique_ptr<IPropertyPage>> CollectPages(const std::vector<std::string>& paths,
                                                             std::ostream& err);

    // "register" / "unregister" of a library: DllRegisterServer or
    // DllUnregisterServer; with machine, DllInstall of the library's part of
    // the machine's registration alone. A failure says which hive could not
    // be written.
    int Register(const std::string& library, bool unregister, bool machine, std::ostream& out,
                 std::ostream& err);

private:
    ExtensionLoader loader_;
};

// One page as text: groups in brackets, "name = value", masked values as
// "********" (never the text), "(disabled)" and "(read-only)" marks.
void PrintPage(IPropertyPage& page, std::ostream& out);

// Sets an item of a page from text as a user would ("True", an entry of a
// list or its index, a number, "YYYY-MM-DD HH:MM" local time, a text). The
// item is named "NAME" or "GROUP/NAME"; a name that several groups have
// must be given with its group. False with error set when the item is
// missing, not named clearly, disabled or the text fits not.
bool SetPageValue(PropertyList& list, const std::string& name, const std::string& value,
                  std::string& error);

} // namespace kestrune::shell
