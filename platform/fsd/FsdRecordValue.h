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

} // namespace kestrune::fsd
