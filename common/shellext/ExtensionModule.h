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

// A value the library sets below HKEY_LOCAL_MACHINE: part of what the shell
// needs of the machine (the approved list, the overlay identifiers).
struct MachineValue {
    std::string key;
    std::string name;
    std::string data; // REG_SZ
    // A missing key is made; otherwise registration fails without it.
    bool createKey = true;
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
    // DllRegisterServer and DllUnregisterServer. Registering writes the
    // machine's values first (a failure there ends the call with
    // E_ACCESSDENIED), then the library's own keys below the classes root
    // (a failure there ends the call with its result), then the scripts of
    // its application, classes and type library. What lies below
    // HKEY_LOCAL_MACHINE is the machine's part, which the installation
    // writes (InstallMachine): what is in place already is left as it is,
    // so a user who may not write the machine hive registers all the same,
    // into the user's own hive. Unregistering removes the machine's part
    // only where this process may write the machine hive.
    HRESULT RegisterServer();
    HRESULT UnregisterServer();
    // DllInstall with "machine": the machine's part alone, written (install)
    // or removed.
    HRESULT InstallMachine(bool install);

protected:
    // The machine's values of the library's first layer.
    virtual std::vector<MachineValue> MachineValues() const = 0;
    // The keys beside the class scripts below the classes root (handler
    // keys).
    virtual HRESULT RegisterClassKeys() = 0;
    virtual HRESULT UnregisterClassKeys() = 0;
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
