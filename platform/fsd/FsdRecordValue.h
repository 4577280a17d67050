#pragma once
// What kestrunefsd takes as the service's record when it is written through
// the mount (the shell extensions do, with the record's own codec): a value
// that is no record would leave the service with an item it cannot make
// sense of (edits of a file no longer sent, with nothing said), and one that
// is taken away would free an item the phone knows while no service runs.
// So through the mount the record may be replaced by a record only, and not
// removed. The service's own writes on the backing folder are not checked.
//
// A record's value is the record without its trailing zeros (as the service
// stores it), at most FSD_RECORD_ROOM bytes. One written through the mount
// holds at least every field up to the pending transfer (the fields the
// shell side reads and writes; it pads its value so far), not all zero, and
// the fields the daemon checks hold values the record knows: a kind, and,
// but in a phone's root-folder record (whose serial number stands there
// instead), a status, the switch and a pending transfer.
#include <cstddef>
#include <cstdint>

#include "platform/fsd/FsdOfflineMarks.h"

namespace kestrune::fsd {

// Where the checked fields lie (the record's layout asserts them).
inline constexpr std::size_t FSD_RECORD_KIND_OFFSET = 24;
inline constexpr std::size_t FSD_RECORD_STATUS_OFFSET = 28;
inline constexpr std::size_t FSD_RECORD_SYNC_OFF_OFFSET = 32;
inline constexpr std::size_t FSD_RECORD_TARGET_OFFSET = 36;
inline constexpr std::size_t FSD_RECORD_WRITTEN_MIN = 40;

inline constexpr std::uint32_t FSD_RECORD_LAST_KIND = 5;
inline constexpr std::uint32_t FSD_RECORD_ROOT_FOLDER_KIND = 2;
inline constexpr std::uint32_t FSD_RECORD_LAST_STATUS = 5;
inline constexpr std::uint32_t FSD_RECORD_LAST_TARGET = 2;

// Whether the size bytes at value may be written through the mount as the
// service's record.
bool IsRecordValue(const void* value, std::size_t size);

// Where the fields that decide the daemon's marks lie (the record's layout
// asserts them), beside the kind, status, switch and transfer above.
inline constexpr std::size_t FSD_RECORD_MODIFIED_TIME_OFFSET = 0;
inline constexpr std::size_t FSD_RECORD_LOCAL_CHANGED_OFFSET = 20;
inline constexpr std::size_t FSD_RECORD_REMOTE_SIZE_OFFSET = 44;

inline constexpr std::uint32_t FSD_RECORD_IGNORED_KIND = 0;
inline constexpr std::uint32_t FSD_RECORD_PHONE_FILE_KIND = 4;
inline constexpr std::uint32_t FSD_RECORD_OK_STATUS = 0;
inline constexpr std::uint32_t FSD_RECORD_EXCLUDED_STATUS = 3;
inline constexpr std::uint32_t FSD_RECORD_TO_DRIVE_TARGET = 2;

// The daemon's marks a record asks for on its item, as every writer of
// records sets them beside it (FsdOfflineMarks.h, FsdHandUpOpensMark.h): on
// a phone file whose content never arrived, the no-offline mark; on one whose
// next open fetches the phone's copy, the hand-up-opens mark; on an item
// outside synchronisation (switched off, or an ignored item) the local-only
// mark, but not on a file an earlier version marked failed before the phone
// ever held its content (the phone may keep the empty file its create made).
// A folder carries the local-only mark only.
struct FsdRecordMarks {
    bool NoOffline = false;
    bool HandUpOpens = false;
    bool LocalOnly = false;
};

// The marks the record stored as the size bytes at value (without its
// trailing zeros) asks for on a folder (folder) or file.
FsdRecordMarks MarksOfRecord(const void* value, std::size_t size, bool folder);

} // namespace kestrune::fsd
