#include "platform/fsd/FsdRecordValue.h"

#include <algorithm>

namespace kestrune::fsd {

namespace {

std::uint32_t Word(const unsigned char* bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

} // namespace

bool IsRecordValue(const void* value, std::size_t size) {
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
    if (kind == FSD_RECORD_ROOT_FOLDER_KIND) {
        return true;
    }
    return Word(bytes, FSD_RECORD_STATUS_OFFSET) <= FSD_RECORD_LAST_STATUS &&
           Word(bytes, FSD_RECORD_SYNC_OFF_OFFSET) <= 1 &&
           Word(bytes, FSD_RECORD_TARGET_OFFSET) <= FSD_RECORD_LAST_TARGET;
}

} // namespace kestrune::fsd
