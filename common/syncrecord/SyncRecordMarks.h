#pragma once
// The marks kestrunefsd reads beside a record (platform/fsd/FsdOfflineMarks.h
// while no service takes an operation, platform/fsd/FsdHandUpOpensMark.h
// while the service's listing of the folder stands), as every writer of
// records keeps them in step with the record it writes.
#include <string_view>
#include <vector>

#include "common/syncrecord/SyncRecord.h"
#include "common/syncrecord/SyncRecordCodec.h"
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/ntfile/NtFile.h"

namespace kestrune {

static_assert(std::string_view(SYNC_RECORD_XATTR_NAME) ==
                  std::string_view(fsd::FSD_RECORD_XATTR_NAME),
              "kestrunefsd tests for the record by this name");
static_assert(offsetof(SyncRecord, Reserved) == fsd::FSD_RECORD_ROOM,
              "kestrunefsd keeps room for every field of a record");

// The flags written with record on a file or folder: a file whose content
// has not arrived is not served without the service; a file whose next open
// fetches the phone's copy has its opens handed up; an item outside
// synchronisation may be deleted or renamed without the service, unless the
// phone may still hold the empty file of a failed first upload (only the
// service can take that away with it).
inline std::vector<ntfile::EaFlag> DaemonMarks(const SyncRecord& record, bool isFolder) {
    std::vector<ntfile::EaFlag> marks;
    if (!isFolder) {
        marks.push_back({fsd::FSD_NO_OFFLINE_XATTR_NAME, IsContentMissing(record), false});
        marks.push_back({fsd::FSD_HAND_UP_OPENS_XATTR_NAME, IsFetchedAtOpen(record), false});
    }
    marks.push_back({fsd::FSD_LOCAL_ONLY_XATTR_NAME,
                     IsSyncExcluded(record) != FALSE && !IsUnsentUpload(record), true});
    return marks;
}

} // namespace kestrune
