#include "common/shellext/ExtensionModule.h"

#include "platform/paths/LocalPath.h"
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
    if (!module_.Initialised())
        return E_UNEXPECTED;
    for (const ClassEntry& c : classes_) {
        if (c.clsid == clsid) {
            shell::IClassFactory* factory = c.makeFactory(module_);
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
    return shell::ModulePathOf(reinterpret_cast<const void*>(&ThisModule));
}

} // namespace

HRESULT ExtensionModule::RegisterServer() {
    const HRESULT hr = RegisterKeys();
    if (FAILED(hr))
        return hr;
    return shellext::RegisterServer(Registration(), ModulePath(), appId_);
}

HRESULT ExtensionModule::UnregisterServer() {
    const HRESULT hr = UnregisterKeys();
    if (FAILED(hr))
        return hr;
    return shellext::UnregisterServer(Registration(), ModulePath(), appId_);
}

} // namespace kestrune::shellext
