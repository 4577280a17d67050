// The exports of kestruneprop.
#include "kestruneprop/PropModule.h"
#include "platform/shell/ShellServices.h"

using namespace kestrune;

extern "C" {

// Exported with default visibility so the loader can find it; class-object requests go to the prop
// module.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid,
                                                                 void** out) {
    return prop::GetClassObject(clsid, iid, out);
}

// Asks the module object whether the library can be unloaded.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return prop::Module().DllCanUnloadNow();
}

// Registration and its removal are handed to the prop module's functions.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return prop::RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return prop::UnregisterServer();
}

// Stores the shell's services for later ShellServices() calls in this library.
__attribute__((visibility("default"))) void KestruneShellAttach(shell::IShellServices* services) {
    shell::SetShellServices(services);
}
}
