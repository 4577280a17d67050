/*
 * Filters a shell selection down to the items that carry a sync record and pass the caller's test,
 * in selection order, and caps the count.
 */
#include "common/shellext/SelectedItems.h"

#include "common/shellext/ServiceConnection.h"
#include "common/shellext/SyncRecordIo.h"

namespace kestrune::shellext {

HRESULT SelectRecordedItems(bool driverPresent, shell::IDataObject* data, std::size_t most,
                            const KeepItem& keep, std::vector<std::string>& paths) {
    // The connection is dropped before any check, so it is dropped even when the driver is absent
    // or the data is bad.
    ReleaseService();
    if (!driverPresent)
        return E_FAIL;
    std::vector<std::string> dropped;
    if (!data || FAILED(data->GetFileList(dropped)))
        return E_INVALIDARG;
    paths.clear();
    for (const std::string& path : dropped) {
        if (path.empty())
            continue;
        SyncRecord record;
        if (LoadSyncRecord(path, record, PathIsDirectory(path)) && keep(path, record))
            paths.push_back(path);
    }
    // A most of 0 empties paths, so the call returns E_FAIL.
    if (paths.size() > most)
        paths.resize(most);
    return paths.empty() ? E_FAIL : S_OK;
}

} // namespace kestrune::shellext
