#pragma once
// The marks kestrunefsd reads beside a record (platform/fsd/FsdOfflineMarks.h
// while no service takes an operation, platform/fsd/FsdHandUpOpensMark.h
// while the service's listing of the folder stands), as every writer of
// records keeps them in step with the record it writes; and the form of a
// record written through the mount, which kestrunefsd checks
// (platform/fsd/FsdRecordValue.h).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/syncrecord/SyncRecord.h"
#include "common/syncrecord/SyncRecordCodec.h"
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/fsd/FsdRecordValue.h"
#include "platform/ntfile/NtFile.h"

namespace kestrune {

static_assert(std::string_view(SYNC_RECORD_XATTR_NAME) ==
                  std::string_view(fsd::FSD_RECORD_XATTR_NAME),
              "kestrunefsd tests for the record by this name");
static_assert(offsetof(SyncRecord, Reserved) == fsd::FSD_RECORD_ROOM,
              "kestrunefsd keeps room for every field of a record");
static_assert(offsetof(SyncRecord, Kind) == fsd::FSD_RECORD_KIND_OFFSET &&
                  offsetof(SyncRecord, Status) == fsd::FSD_RECORD_STATUS_OFFSET &&
                  offsetof(SyncRecord, SyncOff) == fsd::FSD_RECORD_SYNC_OFF_OFFSET &&
                  offsetof(SyncRecord, SyncTarget) == fsd::FSD_RECORD_TARGET_OFFSET &&
                  offsetof(SyncRecord, RemoteAttributes) == fsd::FSD_RECORD_WRITTEN_MIN,
              "kestrunefsd checks a record written through the mount at these places");
static_assert(static_cast<std::uint32_t>(SyncRecordKind::MobileDrive) ==
                      fsd::FSD_RECORD_LAST_KIND &&
                  static_cast<std::uint32_t>(SyncRecordKind::RootFolder) ==
                      fsd::FSD_RECORD_ROOT_FOLDER_KIND &&
                  static_cast<std::uint32_t>(SyncRecordStatus::GeneralAccessError) ==
                      fsd::FSD_RECORD_LAST_STATUS &&
                  static_cast<std::uint32_t>(SyncTarget::LocalPC) == fsd::FSD_RECORD_LAST_TARGET,
              "kestrunefsd knows the codes of a record");
static_assert(
    offsetof(SyncRecord, ModifiedTime) == fsd::FSD_RECORD_MODIFIED_TIME_OFFSET &&
        offsetof(SyncRecord, LocalChanged) == fsd::FSD_RECORD_LOCAL_CHANGED_OFFSET &&
        offsetof(SyncRecord, RemoteSize) == fsd::FSD_RECORD_REMOTE_SIZE_OFFSET &&
        static_cast<std::uint32_t>(SyncRecordKind::Ignored) == fsd::FSD_RECORD_IGNORED_KIND &&
        static_cast<std::uint32_t>(SyncRecordKind::MobileFile) == fsd::FSD_RECORD_PHONE_FILE_KIND &&
        static_cast<std::uint32_t>(SyncRecordStatus::Ok) == fsd::FSD_RECORD_OK_STATUS &&
        static_cast<std::uint32_t>(SyncRecordStatus::Excluded) == fsd::FSD_RECORD_EXCLUDED_STATUS &&
        static_cast<std::uint32_t>(SyncTarget::LocalPC) == fsd::FSD_RECORD_TO_DRIVE_TARGET,
    "kestrunefsd reads the marks a record asks for from these fields");

// The stored form of record as it is written through the mount: at least
// the fields kestrunefsd checks there (FsdRecordValue.h), which a value
// without its trailing zeros may lack.
inline std::vector<std::uint8_t> EncodeSyncRecordForDrive(const SyncRecord& record) {
    std::vector<std::uint8_t> value = EncodeSyncRecord(record);
    if (value.size() < fsd::FSD_RECORD_WRITTEN_MIN) {
        value.resize(fsd::FSD_RECORD_WRITTEN_MIN, 0);
    }
    return value;
}

// The flags written with record on a file or folder (kestrunefsd reads the
// same from a record, fsd::MarksOfRecord, to tell a mark written through the
// mount in step with its record from a forged one): a file whose content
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
