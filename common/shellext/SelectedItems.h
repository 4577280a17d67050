#pragma once
// The items a handler of selected items takes on at Initialize.
#include "common/syncrecord/SyncRecord.h"
#include "platform/shell/ShellExtensions.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrune::shellext {

// Whether a selected item with its record is taken on.
using KeepItem = std::function<bool(const std::string& path, const SyncRecord& record)>;

// Initialize of a handler of selected items: lets go of the module's
// service connection, then keeps in paths (emptied first) the selected items
// that carry a record and that keep accepts, the first `most` of them.
// E_FAIL without the driver or when nothing is kept, E_INVALIDARG without a
// file list.
HRESULT SelectRecordedItems(bool driverPresent, shell::IDataObject* data, std::size_t most,
                            const KeepItem& keep, std::vector<std::string>& paths);

} // namespace kestrune::shellext
