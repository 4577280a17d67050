#pragma once
// One extension library as the shell sees it: the lock count that decides
// whether it may be unloaded, the classes it hands out and its registration.
// Each library defines ThisModule(); the exports every library carries
// (ExtensionExports.cpp) hand the shell's calls to it.
#include "common/shellext/ServerRegistration.h"
#include "platform/shell/ComBase.h"

#include <string>
#include <vector>

namespace kestrune::shellext {

struct ClassEntry {
    GUID clsid;
    shell::IClassFactory* (*makeFactory)(shell::ComModule& module);
};

template <class T> shell::IClassFactory* MakeFactory(shell::ComModule& module) {
    return new shell::ClassFactory<T>(module);
}

class ExtensionModule {
public:
    // appId: the library's AppID ("{...}"); classes: the classes it serves.
    ExtensionModule(std::string appId, std::vector<ClassEntry> classes);
    virtual ~ExtensionModule() = default;
    ExtensionModule(const ExtensionModule&) = delete;
    ExtensionModule& operator=(const ExtensionModule&) = delete;

    shell::ComModule& Module() { return module_; }

    // DllGetClassObject: the class factory of a class in the table; any
    // other class is refused with CLASS_E_CLASSNOTAVAILABLE, and a module
    // that failed to set itself up hands out nothing.
    HRESULT GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out);
    // DllCanUnloadNow: S_OK while no object or page holds the library.
    HRESULT CanUnloadNow() const { return module_.DllCanUnloadNow(); }
    // DllRegisterServer and DllUnregisterServer: the library's own keys
    // first (a failure there ends the call with its result), then the
    // scripts of its application, classes and type library.
    HRESULT RegisterServer();
    HRESULT UnregisterServer();

protected:
    // The keys beside the class scripts: approved list, handler keys,
    // overlay identifiers.
    virtual HRESULT RegisterKeys() = 0;
    virtual HRESULT UnregisterKeys() = 0;
    // The scripts of the application, the classes and the type library.
    virtual ServerRegistration Registration() const = 0;

private:
    std::string appId_;
    std::vector<ClassEntry> classes_;
    shell::ComModule module_;
};

// The module of the library this code is built into; every extension
// library defines it once.
ExtensionModule& ThisModule();

// Is the Windows major version above 5? Always: no menu bitmaps.
inline bool IsVistaOrLater() {
    return true;
}

} // namespace kestrune::shellext
