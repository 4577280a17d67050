#pragma once
// The in-process server entry points every extension library shares: its
// class table, DllGetClassObject and DllCanUnloadNow over its module lock.
#include "platform/shell/ComBase.h"

#include <initializer_list>

namespace kestrune::shellext {

struct ClassEntry {
    GUID clsid;
    shell::IClassFactory* (*makeFactory)(shell::ComModule& module);
};

template <class T> shell::IClassFactory* MakeFactory(shell::ComModule& module) {
    return new shell::ClassFactory<T>(module);
}

// Hands out the class factory of a class in the table; any other class is
// refused with CLASS_E_CLASSNOTAVAILABLE, and a module that failed to set
// itself up hands out nothing.
HRESULT GetClassObject(shell::ComModule& module, std::initializer_list<ClassEntry> classes,
                       shell::REFCLSID clsid, shell::REFIID iid, void** out);

// Is the Windows major version above 5? Always: no menu bitmaps.
inline bool IsVistaOrLater() {
    return true;
}

} // namespace kestrune::shellext
