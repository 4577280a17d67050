// The exports of kestrunefoldericon.
#include "kestrunefoldericon/FolderIconModule.h"
#include "platform/shell/ShellServices.h"

using namespace kestrune;

extern "C" {

// Each export is extern "C" and has default visibility, so the host finds it by its plain name;
// each one forwards to the foldericon module.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid,
                                                                 void** out) {
    return foldericon::GetClassObject(clsid, iid, out);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return foldericon::Module().DllCanUnloadNow();
}

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    return foldericon::RegisterServer();
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    return foldericon::UnregisterServer();
}

// Hands the host's shell services pointer to SetShellServices as it is.
__attribute__((visibility("default"))) void KestruneShellAttach(shell::IShellServices* services) {
    shell::SetShellServices(services);
}
}
