#pragma once
// The library's table of the records of the items whose pages were added,
// by full path (compared exactly). Pages find their record here, so a page of
// an earlier sheet still finds its own while later sheets are opened; a path
// collected again replaces its record.
#include "common/syncrecord/SyncRecord.h"

#include <optional>
#include <string>

namespace kestrune::prop {

void PutRecord(const std::string& path, const SyncRecord& record);
std::optional<SyncRecord> FindRecord(const std::string& path);

} // namespace kestrune::prop
