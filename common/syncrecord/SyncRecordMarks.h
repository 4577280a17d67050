#pragma once
// The marks kestrunefsd reads beside a record while no service takes an
// operation (platform/fsd/FsdOfflineMarks.h), as every writer of records
// keeps them in step with the record it writes.
#include <string_view>
#include <vector>

#include "common/syncrecord/SyncRecord.h"
#include "common/syncrecord/SyncRecordCodec.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/ntfile/NtFile.h"

namespace kestrune {

static_assert(std::string_view(SYNC_RECORD_XATTR_NAME) ==
                  std::string_view(fsd::FSD_RECORD_XATTR_NAME),
              "kestrunefsd tests for the record by this name");

// The flags written with record on a file or folder: a file whose content
// has not arrived is not served without the service; an item outside
// synchronisation may be deleted or renamed without it.
inline std::vector<ntfile::EaFlag> DaemonMarks(const SyncRecord& record, bool isFolder) {
    std::vector<ntfile::EaFlag> marks;
    if (!isFolder) {
        marks.push_back({fsd::FSD_NO_OFFLINE_XATTR_NAME, IsContentMissing(record), false});
    }
    marks.push_back({fsd::FSD_LOCAL_ONLY_XATTR_NAME, IsSyncExcluded(record) != FALSE, true});
    return marks;
}

} // namespace kestrune
