#pragma once
// An extension library loaded by the host, reached through its exports
// (DllGetClassObject, DllCanUnloadNow, DllRegisterServer,
// DllUnregisterServer, DllInstall and the host's KestruneShellAttach).
#include "platform/shell/ShellExtensions.h"
#include "platform/shell/ShellServices.h"

#include <memory>
#include <string>

namespace kestrune::shell {

class ShellLibrary {
public:
    // Loads the library; null with error set when it cannot be loaded or
    // lacks DllGetClassObject. services, when given, is handed to the library.
    static std::unique_ptr<ShellLibrary> Load(const std::string& path, std::string& error,
                                              IShellServices* services = nullptr);
    ~ShellLibrary();
    ShellLibrary(const ShellLibrary&) = delete;
    ShellLibrary& operator=(const ShellLibrary&) = delete;

    const std::string& Path() const { return path_; }
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) const;
    // Creates an object of class clsid through its class factory.
    HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** out) const;
    HRESULT CanUnloadNow() const;
    // E_NOTIMPL when the library lacks the export.
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
    // DllInstall; E_NOTIMPL when the library lacks the export.
    HRESULT Install(bool install, const std::string& commandLine) const;

private:
    explicit ShellLibrary(std::string path, void* handle)
        : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    void* handle_;
    DllGetClassObjectFn getClassObject_ = nullptr;
    DllCanUnloadNowFn canUnloadNow_ = nullptr;
    DllRegisterServerFn register_ = nullptr;
    DllUnregisterServerFn unregister_ = nullptr;
    DllInstallFn install_ = nullptr;
};

// The attach export: void KestruneShellAttach(IShellServices*).
using KestruneShellAttachFn = void (*)(IShellServices*);

} // namespace kestrune::shell
