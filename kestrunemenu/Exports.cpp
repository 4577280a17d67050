// The exports of kestrunemenu.
#include "kestrunemenu/MenuModule.h"
#include "platform/shell/ShellServices.h"

using namespace kestrune;

extern "C" {

// Both lookup and unload pass straight to the menu module.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid,
                                                                 void** out) {
    return menu::GetClassObject(clsid, iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return menu::Module().DllCanUnloadNow();
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return menu::RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return menu::UnregisterServer();
}

// Hands the host's services to the shell layer. Later calls such as ShellServices().Execute in the
// menu then reach this host.
__attribute__((visibility("default"))) void KestruneShellAttach(shell::IShellServices* services) {
    shell::SetShellServices(services);
}
}
