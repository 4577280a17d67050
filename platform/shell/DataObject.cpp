/*
 * Implements a data object over an optional, fixed list of paths: Create hands the caller its
 * first reference, and GetFileList copies the list out.
 */
#include "platform/shell/DataObject.h"

namespace kestrune::shell {

FileListDataObject* FileListDataObject::Create(std::optional<std::vector<std::string>> paths) {
    auto* object = new FileListDataObject(std::move(paths));
    object->AddRef();
    return object;
}

HRESULT FileListDataObject::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDataObject) {
        *out = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Without a list, paths is left untouched.
HRESULT FileListDataObject::GetFileList(std::vector<std::string>& paths) {
    if (!paths_)
        return DV_E_FORMATETC;
    paths = *paths_;
    return S_OK;
}

} // namespace kestrune::shell
