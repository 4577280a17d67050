/*
 * Reads the few fields of the service's record that the daemon acts on: whether a value may be
 * written through the mount as a record, and which of the daemon's marks it asks for. Fields are
 * little-endian 32-bit words at fixed offsets.
 */
#include "platform/fsd/FsdRecordValue.h"

#include <algorithm>
#include <cstring>

namespace kestrune::fsd {

namespace {

// Built byte by byte, so the result is the same on any host and needs no aligned address.
std::uint32_t Word(const unsigned char* bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// The record's first bytes, its trailing zeros put back.
struct Head {
    // 48 bytes reach the end of the remote-size field at 44, the last one read; bytes past size
    // stay zero, standing for the trailing zeros the stored value drops.
    unsigned char Bytes[48] = {};
    Head(const void* value, std::size_t size) {
        if (value != nullptr) {
            std::memcpy(Bytes, value, std::min(size, sizeof Bytes));
        }
    }
};

} // namespace

FsdRecordMarks MarksOfRecord(const void* value, std::size_t size, bool folder) {
    const Head head(value, size);
    const unsigned char* b = head.Bytes;
    const std::uint32_t kind = Word(b, FSD_RECORD_KIND_OFFSET);
    const std::uint32_t status = Word(b, FSD_RECORD_STATUS_OFFSET);
    const std::uint32_t syncOff = Word(b, FSD_RECORD_SYNC_OFF_OFFSET);
    const std::uint32_t target = Word(b, FSD_RECORD_TARGET_OFFSET);
    const bool phoneFile = kind == FSD_RECORD_PHONE_FILE_KIND;
    const bool toDrive = target == FSD_RECORD_TO_DRIVE_TARGET;
    const bool excluded = syncOff == 1 || kind == FSD_RECORD_IGNORED_KIND;
    const bool neverModified = Word(b, FSD_RECORD_MODIFIED_TIME_OFFSET) == 0 &&
                               Word(b, FSD_RECORD_MODIFIED_TIME_OFFSET + 4) == 0;
    // A switched-off phone file changed locally, with no modified time and no remote size, whose
    // status is neither OK nor excluded, keeps LocalOnly off.
    const bool unsentUpload =
        phoneFile && syncOff != 0 && Word(b, FSD_RECORD_LOCAL_CHANGED_OFFSET) != 0 &&
        neverModified && Word(b, FSD_RECORD_REMOTE_SIZE_OFFSET) == 0 &&
        status != FSD_RECORD_OK_STATUS && status != FSD_RECORD_EXCLUDED_STATUS;
    FsdRecordMarks marks;
    if (!folder) {
        marks.NoOffline = phoneFile && syncOff != 0 && toDrive;
        marks.HandUpOpens = phoneFile && toDrive;
    }
    // A null or empty value reads as all zeros: kind 0 is the ignored kind, so LocalOnly alone is
    // set.
    marks.LocalOnly = excluded && !unsentUpload;
    return marks;
}

bool IsRecordValue(const void* value, std::size_t size) {
    // The fields read below end at offset 40, which the minimum size guarantees.
    if (value == nullptr || size < FSD_RECORD_WRITTEN_MIN || size > FSD_RECORD_ROOM) {
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(value);
    if (std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; })) {
        return false; // no record: its removal
    }
    const std::uint32_t kind = Word(bytes, FSD_RECORD_KIND_OFFSET);
    if (kind > FSD_RECORD_LAST_KIND) {
        return false;
    }
    // A root-folder record holds its serial number where the other checked fields lie, so they are
    // not range-checked.
    if (kind == FSD_RECORD_ROOT_FOLDER_KIND) {
        return true;
    }
    return Word(bytes, FSD_RECORD_STATUS_OFFSET) <= FSD_RECORD_LAST_STATUS &&
           Word(bytes, FSD_RECORD_SYNC_OFF_OFFSET) <= 1 &&
           Word(bytes, FSD_RECORD_TARGET_OFFSET) <= FSD_RECORD_LAST_TARGET;
}

} // namespace kestrune::fsd
