#pragma once
// Making and initialising this library's handler objects in tests, the way
// the file manager does: through the class object, then Initialize with the
// selected items.
#include "common/shellext/ExtensionModule.h"
#include "platform/shell/DataObject.h"
#include "platform/shell/ShellExtensions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrune::shellext::testing {

// An object of class clsid of the library under test, asked for iid.
template <class I> shell::ComPtr<I> CreateHandler(const GUID& clsid, const GUID& iid) {
    shell::ComPtr<shell::IClassFactory> factory;
    EXPECT_EQ(ThisModule().GetClassObject(clsid, shell::IID_IClassFactory, factory.Out()), S_OK);
    shell::ComPtr<I> object;
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, iid, object.Out()), S_OK);
    }
    return object;
}

// Initialize with the selected items (nullopt: a data object without a file
// list).
inline HRESULT InitializeWith(shell::IShellExtInit& init,
                              std::optional<std::vector<std::string>> paths) {
    shell::ComPtr<shell::IDataObject> data;
    *data.Out() = shell::FileListDataObject::Create(std::move(paths));
    return init.Initialize(nullptr, data.Get(), nullptr);
}

} // namespace kestrune::shellext::testing
