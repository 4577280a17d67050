/*
 * Opens an extension library with dlopen, looks up its exports once into function pointers, and
 * forwards each call to them. Where an optional export is absent, the call answers with a fixed
 * result instead. Only DllGetClassObject is required; the attach export runs once, at load, when
 * services are given.
 */
#include "platform/shell/ShellLibrary.h"

#include <dlfcn.h>

namespace kestrune::shell {

std::unique_ptr<ShellLibrary> ShellLibrary::Load(const std::string& path, std::string& error,
                                                 IShellServices* services) {
    // RTLD_NOW resolves every symbol at load, so unresolved ones fail here. RTLD_LOCAL keeps the
    // library's symbols out of the global scope, so extensions that each export DllGetClassObject
    // resolve their own through dlsym on their handle.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : "cannot load library";
        return nullptr;
    }
    std::unique_ptr<ShellLibrary> lib(new ShellLibrary(path, handle));
    lib->getClassObject_ =
        reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    lib->canUnloadNow_ = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    lib->register_ = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
    lib->unregister_ =
        reinterpret_cast<DllUnregisterServerFn>(dlsym(handle, "DllUnregisterServer"));
    lib->install_ = reinterpret_cast<DllInstallFn>(dlsym(handle, "DllInstall"));
    if (!lib->getClassObject_) {
        error = "not an extension library (no DllGetClassObject): " + path;
        return nullptr;
    }
    // Attach runs only after the library has proved to be an extension, and only when both
    // services and the export exist.
    if (services)
        if (auto attach =
                reinterpret_cast<KestruneShellAttachFn>(dlsym(handle, "KestruneShellAttach")))
            attach(services);
    return lib;
}

// A loaded library stays loaded until the process ends, as the file
// manager keeps its extensions: objects it made for the process (its
// registry connection, its module) must not vanish under the process's feet.
ShellLibrary::~ShellLibrary() = default;

HRESULT ShellLibrary::GetClassObject(REFCLSID clsid, REFIID iid, void** out) const {
    return getClassObject_(clsid, iid, out);
}

HRESULT ShellLibrary::CreateInstance(REFCLSID clsid, REFIID iid, void** out) const {
    ComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.Out());
    if (FAILED(hr))
        return hr;
    // The null outer object asks the factory for no aggregation.
    return factory->CreateInstance(nullptr, iid, out);
}

HRESULT ShellLibrary::CanUnloadNow() const {
    // Without the export the library reports that it cannot be unloaded.
    return canUnloadNow_ ? canUnloadNow_() : S_FALSE;
}

HRESULT ShellLibrary::RegisterServer() const {
    return register_ ? register_() : E_NOTIMPL;
}

HRESULT ShellLibrary::UnregisterServer() const {
    return unregister_ ? unregister_() : E_NOTIMPL;
}

HRESULT ShellLibrary::Install(bool install, const std::string& commandLine) const {
    return install_ ? install_(install ? TRUE : FALSE, commandLine.c_str()) : E_NOTIMPL;
}

} // namespace kestrune::shell
