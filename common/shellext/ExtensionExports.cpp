// The exports every extension library carries. Each library defines its
// module (shellext::ThisModule); the shell's calls go there.
#include "common/shellext/ExtensionModule.h"
#include "platform/shell/ShellServices.h"

#include <cstring>

using namespace kestrune;

extern "C" {

// Each export passes straight to ThisModule(), so the library's single ExtensionModule answers
// every shell call and these functions keep no state of their own.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid,
                                                                 void** out) {
    return shellext::ThisModule().GetClassObject(clsid, iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return shellext::ThisModule().CanUnloadNow();
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return shellext::ThisModule().RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return shellext::ThisModule().UnregisterServer();
}

__attribute__((visibility("default"))) HRESULT DllInstall(BOOL install, const char* commandLine) {
    // Only the exact text "machine" is accepted: a null command line or any other text returns
    // E_INVALIDARG before the module is touched.
    if (commandLine == nullptr || std::strcmp(commandLine, "machine") != 0)
        return E_INVALIDARG;
    // install != FALSE turns any nonzero BOOL into true, so the shell's TRUE or any other nonzero
    // value installs.
    return shellext::ThisModule().InstallMachine(install != FALSE);
}

__attribute__((visibility("default"))) void KestruneShellAttach(shell::IShellServices* services) {
    shell::SetShellServices(services);
}
}
