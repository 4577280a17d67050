// The kestruneprop library: its class and its registration (the approved
// list and the handler keys, then the class).
#include "common/shellext/ExtensionModule.h"
#include "kestruneprop/MessageProp.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"

namespace kestrune::prop {

namespace {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

// Application id passed to the base module; PropModule.h declares the same string, so the two must
// match.
constexpr const char* kAppId = "{09E01539-5BAB-41E7-92B0-EB99BDDF37CE}";
constexpr const char* kTypeLib = "{9CD4B8B5-9209-4705-858B-67FCA9597AE2}";
// Handler key for every file-system object; RegisterClassKeys adds the class subkey under it.
constexpr const char* kHandlersKey = "AllFileSystemObjects\\shellex\\PropertySheetHandlers";

class PropModule final : public shellext::ExtensionModule {
public:
    // Maps the single class id to its factory, so the module creates only CMessageProp objects.
    PropModule()
        : ExtensionModule(kAppId, {{CLSID_MessageProp, shellext::MakeFactory<CMessageProp>}}) {}

protected:
    // The approved list must be there already.
    std::vector<shellext::MachineValue> MachineValues() const override {
        // The value goes under the approved list, which must already exist; false is passed as the
        // value's last field.
        return {{shell::kApprovedKey, GuidToString(CLSID_MessageProp), "Kestrune Prop Extension",
                 false}};
    }

    HRESULT RegisterClassKeys() override {
        RegKey handlers;
        // Opens the existing key for writing, and creates it only when opening fails; if both fail
        // registration fails with E_ACCESSDENIED.
        if (handlers.Open(HKEY_CLASSES_ROOT, kHandlersKey, KEY_WRITE) != ERROR_SUCCESS &&
            handlers.Create(HKEY_CLASSES_ROOT, kHandlersKey) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        RegKey sub;
        if (sub.Create(handlers.Get(), GuidToString(CLSID_MessageProp)) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        return S_OK;
    }

    HRESULT UnregisterClassKeys() override {
        RegKey handlers;
        // Only the class subkey is deleted, never the shared handlers key; a missing key or subkey
        // gives E_ACCESSDENIED.
        if (handlers.Open(HKEY_CLASSES_ROOT, kHandlersKey, KEY_WRITE) != ERROR_SUCCESS ||
            handlers.DeleteSubKey(GuidToString(CLSID_MessageProp)) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        return S_OK;
    }

    shellext::ServerRegistration Registration() const override {
        const std::string clsid = GuidToString(CLSID_MessageProp);
        shellext::ServerRegistration r;
        r.application = shellext::AppIdScript("KestruneProp", "kestruneprop.dll");
        shellext::ClassRegistration c;
        c.clsid = clsid;
        c.description = "Kestrune Prop Class";
        c.progId = "KestruneProp.Prop.1";
        c.versionIndependentProgId = "KestruneProp.Prop";
        c.typeLib = kTypeLib;
        // NoRemove keeps the shared "*" handlers key when the script is undone, so only the class
        // subkey nested under it is removed.
        RegScriptKey handlers{"*\\shellex\\PropertySheetHandlers", Mode::NoRemove, {}, {}, {}};
        handlers.subkeys.push_back({clsid, Mode::Normal, {}, {}, {}});
        c.extra.push_back(RegScript{HKEY_CLASSES_ROOT, {handlers}});
        r.classes.push_back(std::move(c));
        r.typeLib = shell::TypeLibScript(kTypeLib, "KestrunePropLib",
                                         {{GuidToString(IID_IMessageProp), "IMessageProp"}});
        return r;
    }
};

} // namespace

} // namespace kestrune::prop

namespace kestrune::shellext {

ExtensionModule& ThisModule() {
    // Function-local static: built on the first call and shared by every later one.
    static prop::PropModule module;
    return module;
}

} // namespace kestrune::shellext
