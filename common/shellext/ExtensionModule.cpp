/*
 * Answers the shell's calls for one extension library: it hands out class factories from the class
 * table and writes or removes the library's registration. Registering runs in a fixed order: the
 * subclass's machine values under HKEY_LOCAL_MACHINE, then its handler keys, then the scripts from
 * Registration(), with ModulePath() and appId_ filling %MODULE% and %APPID%. Unregistering removes
 * in the same order, and InstallMachine touches only the machine's part.
 */
#include "common/shellext/ExtensionModule.h"

#include "platform/paths/LocalPath.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/ShellServices.h"

namespace kestrune::shellext {

ExtensionModule::ExtensionModule(std::string appId, std::vector<ClassEntry> classes)
    : appId_(std::move(appId)), classes_(std::move(classes)) {
    // An extension works where the user works: on the drive's mount, so
    // what it writes (request files, records) passes the drive's filter and
    // reaches kestrune. The library keeps its own copy of this setting.
    paths::SetLocalPathView(paths::DriveView::User);
}

HRESULT ExtensionModule::GetClassObject(shell::REFCLSID clsid, shell::REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // *out is already null here, so a module that did not initialise returns E_UNEXPECTED with no
    // pointer handed out.
    if (!module_.Initialised())
        return E_UNEXPECTED;
    for (const ClassEntry& c : classes_) {
        if (c.clsid == clsid) {
            shell::IClassFactory* factory = c.makeFactory(module_);
            // The AddRef and Release around QueryInterface cancel out, so the caller ends up
            // holding only the reference that QueryInterface added, and on failure nothing is
            // handed out.
            factory->AddRef();
            const HRESULT hr = factory->QueryInterface(iid, out);
            factory->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

namespace {

// The path of the library that holds this code (%MODULE%).
std::string ModulePath() {
    // ThisModule's address lies inside this library, so the path resolved is the extension's file
    // and not the host's.
    return shell::ModulePathOf(reinterpret_cast<const void*>(&ThisModule));
}

} // namespace

namespace {

bool MachineValueInPlace(const MachineValue& v) {
    RegKey key;
    std::string data;
    // True only when the key opens, the value reads as a string and equals v.data exactly; any
    // other outcome counts as not in place, so RegisterServer then tries to write it.
    return key.Open(HKEY_LOCAL_MACHINE, v.key, KEY_READ) == ERROR_SUCCESS &&
           key.QueryString(v.name, data) == ERROR_SUCCESS && data == v.data;
}

HRESULT SetMachineValue(const MachineValue& v, bool createKey) {
    RegKey key;
    LONG rc = key.Open(HKEY_LOCAL_MACHINE, v.key, KEY_SET_VALUE);
    // With createKey false, a missing key stays missing and the failed open ends the call with
    // E_ACCESSDENIED.
    if (rc == ERROR_FILE_NOT_FOUND && createKey)
        rc = key.Create(HKEY_LOCAL_MACHINE, v.key);
    if (rc != ERROR_SUCCESS || key.SetString(v.name, v.data) != ERROR_SUCCESS)
        return E_ACCESSDENIED;
    return S_OK;
}

void DeleteMachineValue(const MachineValue& v) {
    RegKey key;
    // A key that cannot be opened is skipped, and the result of DeleteValue is ignored, so removal
    // never fails its caller.
    if (key.Open(HKEY_LOCAL_MACHINE, v.key, KEY_SET_VALUE) == ERROR_SUCCESS)
        key.DeleteValue(v.name);
}

} // namespace

HRESULT ExtensionModule::RegisterServer() {
    for (const MachineValue& v : MachineValues())
        if (!MachineValueInPlace(v))
            if (const HRESULT hr = SetMachineValue(v, v.createKey); FAILED(hr))
                return hr;
    const HRESULT hr = RegisterClassKeys();
    if (FAILED(hr))
        return hr;
    return shellext::RegisterServer(Registration(), ModulePath(), appId_);
}

HRESULT ExtensionModule::UnregisterServer() {
    const bool machine = RegHiveWritable(HKEY_LOCAL_MACHINE);
    if (machine)
        for (const MachineValue& v : MachineValues())
            DeleteMachineValue(v);
    const HRESULT hr = UnregisterClassKeys();
    if (FAILED(hr))
        return hr;
    return shellext::UnregisterServer(Registration(), ModulePath(), appId_, machine);
}

HRESULT ExtensionModule::InstallMachine(bool install) {
    for (const MachineValue& v : MachineValues()) {
        // Uninstall deletes every value without checking results; install always creates missing
        // keys, whatever createKey says, and its first failing write returns before any script
        // runs.
        if (!install)
            DeleteMachineValue(v);
        else if (const HRESULT hr = SetMachineValue(v, true); FAILED(hr))
            return hr;
    }
    return InstallMachineScripts(Registration(), ModulePath(), appId_, install);
}

} // namespace kestrune::shellext
