// The kestrunemenu library: its class and its registration (the approved
// list and the folder handler key, then the class with its handler key for
// files).
#include "common/shellext/ExtensionModule.h"
#include "kestrunemenu/MessageMenu.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"

namespace kestrune::menu {

namespace {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

constexpr const char* kAppId = "{B9BD29F0-1737-4F0B-8375-D16306C5D573}";
constexpr const char* kTypeLib = "{AA16473C-616A-4A0D-A204-EC65B0FA26C6}";
constexpr const char* kFolderHandlers = "Folder\\shellex\\ContextMenuHandlers";
constexpr const char* kFolderHandlerName = "Kestrune Context Menu";

class MenuModule final : public shellext::ExtensionModule {
public:
    // One class, whose factory builds CMessageMenu objects for CLSID_MessageMenu.
    MenuModule()
        : ExtensionModule(kAppId, {{CLSID_MessageMenu, shellext::MakeFactory<CMessageMenu>}}) {}

protected:
    // Unlike the property library, the menu makes a missing approved list.
    std::vector<shellext::MachineValue> MachineValues() const override {
        return {{shell::kApprovedKey, GuidToString(CLSID_MessageMenu),
                 "Kestrune Context Menu Extension", true}};
    }

    // Writes the folder handler subkey with the class id as its default value. Any failed create
    // or set is reported as E_ACCESSDENIED.
    HRESULT RegisterClassKeys() override {
        RegKey handler;
        if (handler.Create(HKEY_CLASSES_ROOT, std::string(kFolderHandlers) + "\\" +
                                                  kFolderHandlerName) != ERROR_SUCCESS ||
            handler.SetString("", GuidToString(CLSID_MessageMenu)) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        return S_OK;
    }

    // Deletes only this library's subkey, so other handlers under the folder key stay. A missing
    // key is not an error, and the result is always S_OK.
    HRESULT UnregisterClassKeys() override {
        RegKey handlers;
        if (handlers.Open(HKEY_CLASSES_ROOT, kFolderHandlers, KEY_SET_VALUE) == ERROR_SUCCESS)
            handlers.DeleteTree(kFolderHandlerName);
        return S_OK;
    }

    shellext::ServerRegistration Registration() const override {
        const std::string clsid = GuidToString(CLSID_MessageMenu);
        shellext::ServerRegistration r;
        shellext::ClassRegistration c;
        c.clsid = clsid;
        c.description = "Kestrune Context Menu Class";
        c.progId = "Kestrune.ContextMenu.1";
        c.versionIndependentProgId = "Kestrune.ContextMenu";
        c.typeLib = kTypeLib;
        // No AppID value is written for this class.
        c.withAppId = false;
        // NoRemove keeps the shared "*" handler key on unregistration. ForceRemove replaces the
        // DLLRegSvr subkey, whose default value is the class id, on each registration.
        RegScriptKey handlers{"*\\shellex\\ContextMenuHandlers", Mode::NoRemove, {}, {}, {}};
        handlers.subkeys.push_back({"DLLRegSvr", Mode::ForceRemove, clsid, {}, {}});
        c.extra.push_back(RegScript{HKEY_CLASSES_ROOT, {handlers}});
        r.classes.push_back(std::move(c));
        // The type library lists a single interface, IMessageContextMenu.
        r.typeLib =
            shell::TypeLibScript(kTypeLib, "KestruneContextMenuLib",
                                 {{GuidToString(IID_IMessageContextMenu), "IMessageContextMenu"}});
        return r;
    }
};

} // namespace

} // namespace kestrune::menu

namespace kestrune::shellext {

// A function-local static, so the module is built on first use and shared by every caller.
ExtensionModule& ThisModule() {
    static menu::MenuModule module;
    return module;
}

} // namespace kestrune::shellext
