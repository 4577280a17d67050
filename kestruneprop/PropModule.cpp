#include "kestruneprop/PropModule.h"

#include "common/shellext/ExtensionModule.h"
#include "common/shellext/ServerRegistration.h"
#include "kestruneprop/MessageProp.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/ShellServices.h"

namespace kestrune::prop {

using shell::RegScript;
using shell::RegScriptKey;
using Mode = RegScriptKey::Mode;

namespace {

constexpr const char* kTypeLib = "{9CD4B8B5-9209-4705-858B-67FCA9597AE2}";
constexpr const char* kHandlersKey = "AllFileSystemObjects\\shellex\\PropertySheetHandlers";

shellext::ServerRegistration Registration() {
    const std::string clsid = GuidToString(CLSID_MessageProp);
    shellext::ServerRegistration r;
    r.application = shellext::AppIdScript("KestruneProp", "kestruneprop.dll");
    shellext::ClassRegistration c;
    c.clsid = clsid;
    c.description = "Kestrune Prop Class";
    c.progId = "KestruneProp.Prop.1";
    c.versionIndependentProgId = "KestruneProp.Prop";
    c.typeLib = kTypeLib;
    RegScriptKey handlers{"*\\shellex\\PropertySheetHandlers", Mode::NoRemove, {}, {}, {}};
    handlers.subkeys.push_back({clsid, Mode::Normal, {}, {}, {}});
    c.extra.push_back(RegScript{HKEY_CLASSES_ROOT, {handlers}});
    r.classes.push_back(std::move(c));
    r.typeLib = shell::TypeLibScript(kTypeLib, "KestrunePropLib",
                                     {{GuidToString(IID_IMessageProp), "IMessageProp"}});
    return r;
}

std::string ModulePath() {
    return shell::ModulePathOf(reinterpret_cast<const void*>(&RegisterServer));
}

} // namespace

shell::ComModule& Module() {
    static shell::ComModule module;
    return module;
}

HRESULT GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out) {
    return shellext::GetClassObject(
        Module(), {{CLSID_MessageProp, shellext::MakeFactory<CMessageProp>}}, clsid, iid, out);
}

HRESULT RegisterServer() {
    const std::string clsid = GuidToString(CLSID_MessageProp);
    {
        RegKey approved;
        if (approved.Open(HKEY_LOCAL_MACHINE, shell::kApprovedKey, KEY_SET_VALUE) !=
                ERROR_SUCCESS ||
            approved.SetString(clsid, "Kestrune Prop Extension") != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    {
        RegKey handlers;
        if (handlers.Open(HKEY_CLASSES_ROOT, kHandlersKey, KEY_WRITE) != ERROR_SUCCESS &&
            handlers.Create(HKEY_CLASSES_ROOT, kHandlersKey) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
        RegKey sub;
        if (sub.Create(handlers.Get(), clsid) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    return shellext::RegisterServer(Registration(), ModulePath(), kAppId);
}

HRESULT UnregisterServer() {
    const std::string clsid = GuidToString(CLSID_MessageProp);
    {
        RegKey approved;
        if (approved.Open(HKEY_LOCAL_MACHINE, shell::kApprovedKey, KEY_SET_VALUE) == ERROR_SUCCESS)
            approved.DeleteValue(clsid);
    }
    {
        RegKey handlers;
        if (handlers.Open(HKEY_CLASSES_ROOT, kHandlersKey, KEY_WRITE) != ERROR_SUCCESS ||
            handlers.DeleteSubKey(clsid) != ERROR_SUCCESS)
            return E_ACCESSDENIED;
    }
    return shellext::UnregisterServer(Registration(), ModulePath(), kAppId);
}

} // namespace kestrune::prop
