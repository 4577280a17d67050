#pragma once
// The 1024-byte sync record every file and folder of the drive carries as an
// extended attribute. The layout is shared with the shell extensions and the
// property page, so the offsets below are fixed.
#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune {

enum class SyncRecordKind : std::uint32_t {
    Ignored = 0,
    SystemFolder = 1,
    RootFolder = 2,
    MobileFolder = 3,
    MobileFile = 4,
    MobileDrive = 5,
};

enum class SyncRecordStatus : std::uint32_t {
    Ok = 0,
    MobileMemoryFull = 1,
    CancelledByUser = 2,
    Excluded = 3,
    MobileAccessError = 4,
    GeneralAccessError = 5,
};

enum class SyncTarget : std::int32_t {
    None = 0,
    Mobile = 1,  // upload the local copy to the phone
    LocalPC = 2, // download the phone copy to the drive
};

constexpr std::size_t SYNC_RECORD_SIZE = 1024;
constexpr std::size_t SYNC_RECORD_DRIVE_NAME_CHARS = 56; // 55 characters and a NUL
constexpr std::size_t SYNC_RECORD_PHONE_SERIAL_OFFSET = 32;
constexpr std::size_t SYNC_RECORD_PHONE_SERIAL_CHARS = 28; // 27 characters and a NUL

struct SyncRecord {
    std::int64_t ModifiedTime = 0;       // seconds since 1970
    std::int64_t RemoteModifiedTime = 0; // seconds since 1970, phone side
    std::uint32_t RefreshPending = 0;
    std::uint32_t LocalChanged = 0;
    SyncRecordKind Kind = SyncRecordKind::Ignored;
    SyncRecordStatus Status = SyncRecordStatus::Ok;
    std::uint32_t SyncOff = 0;
    kestrune::SyncTarget SyncTarget = kestrune::SyncTarget::None;
    std::uint32_t RemoteAttributes = 0; // 0x800 folder, 0x1000 memory drive
    std::uint32_t RemoteSize = 0;
    char16_t DriveName[SYNC_RECORD_DRIVE_NAME_CHARS] = {}; // MobileDrive only
    std::uint8_t Reserved[864] = {};

    // A RootFolder record holds the phone's serial number from offset 32 in
    // place of the fields above; these read and write it as UTF-8. The serial
    // is cut to 27 UTF-16 units without splitting a character.
    std::string GetPhoneSerial() const;
    void SetPhoneSerial(std::string_view serial);

    // The memory drive's display name (MobileDrive), cut to 55 UTF-16 units.
    std::string GetDriveName() const;
    void SetDriveName(std::string_view name);

    // True when all 1024 bytes are zero: such a record counts as no record.
    bool IsEmpty() const;
};

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");
static_assert(sizeof(SyncRecord) == SYNC_RECORD_SIZE);
static_assert(offsetof(SyncRecord, ModifiedTime) == 0);
static_assert(offsetof(SyncRecord, RemoteModifiedTime) == 8);
static_assert(offsetof(SyncRecord, RefreshPending) == 16);
static_assert(offsetof(SyncRecord, LocalChanged) == 20);
static_assert(offsetof(SyncRecord, Kind) == 24);
static_assert(offsetof(SyncRecord, Status) == 28);
static_assert(offsetof(SyncRecord, SyncOff) == 32);
static_assert(offsetof(SyncRecord, SyncTarget) == 36);
static_assert(offsetof(SyncRecord, RemoteAttributes) == 40);
static_assert(offsetof(SyncRecord, RemoteSize) == 44);
static_assert(offsetof(SyncRecord, DriveName) == 48);
static_assert(offsetof(SyncRecord, Reserved) == 160);
static_assert(sizeof(SyncRecord::DriveName) == 112);

// Excluded from synchronisation: switched off, or an ignored item.
inline BOOL IsSyncExcluded(const SyncRecord& record) {
    return (record.SyncOff == 1 || record.Kind == SyncRecordKind::Ignored) ? TRUE : FALSE;
}

// A phone file whose content never arrived on the drive: a failed or
// stopped download left the failure mark on an empty local copy and kept the
// download as the next transfer. The empty copy is not the file's content;
// it is fetched again, and until then it cannot be opened.
inline bool IsContentMissing(const SyncRecord& record) {
    return record.Kind == SyncRecordKind::MobileFile && record.SyncOff != 0 &&
           record.SyncTarget == SyncTarget::LocalPC;
}

// A phone file whose next open fetches its content from the phone (its
// record asks for a download): what opens it has to reach the engine.
inline bool IsFetchedAtOpen(const SyncRecord& record) {
    return record.Kind == SyncRecordKind::MobileFile && record.SyncTarget == SyncTarget::LocalPC;
}

// A phone file whose drive copy waits to go to the phone: created or
// changed on the drive and not sent yet, being sent (the mark is written
// before the copy begins, so that a copy cut short by the end of the
// process is sent again), or sent without arriving (Status says why). It
// stays included, shows as on its way to the phone, and is sent again.
inline bool IsUploadWaiting(const SyncRecord& r) {
    return r.Kind == SyncRecordKind::MobileFile && r.LocalChanged != 0 &&
           r.SyncTarget == SyncTarget::Mobile;
}

// Marks record so (IsUploadWaiting). What it says of the two copies at
// their last synchronisation stays: it is the base against which the next
// listing tells a phone edit made meanwhile.
inline void MarkUploadWaiting(SyncRecord& r) {
    r.LocalChanged = 1;
    r.SyncTarget = SyncTarget::Mobile;
}

// A file marked failed by an upload before the phone ever held content of
// it, as earlier versions marked it: the failure mark (ModifiedTime 0,
// excluded) with the edit kept, and no phone copy with content known. The
// phone may still hold the empty file the create made (when it could not be
// removed at the failure): the item is then not the drive's alone.
inline bool IsUnsentUpload(const SyncRecord& r) {
    return r.Kind == SyncRecordKind::MobileFile && r.SyncOff != 0 && r.LocalChanged != 0 &&
           r.ModifiedTime == 0 && r.RemoteSize == 0 && r.Status != SyncRecordStatus::Ok &&
           r.Status != SyncRecordStatus::Excluded;
}

// The status a failed transfer leaves in the record.
SyncRecordStatus SyncRecordStatusFromNtStatus(NTSTATUS status);

} // namespace kestrune
