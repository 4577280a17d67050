#include "common/shellext/ExtensionModule.h"

namespace kestrune::shellext {

HRESULT GetClassObject(shell::ComModule& module, std::initializer_list<ClassEntry> classes,
                       shell::REFCLSID clsid, shell::REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!module.Initialised())
        return E_UNEXPECTED;
    for (const ClassEntry& c : classes) {
        if (c.clsid == clsid) {
            shell::IClassFactory* factory = c.makeFactory(module);
            factory->AddRef();
            const HRESULT hr = factory->QueryInterface(iid, out);
            factory->Release();
            return hr;
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

} // namespace kestrune::shellext
