/*
 * Encode drops trailing zeros and Decode zero-fills before copying, so a round trip restores all
 * 1024 bytes; a record whose last non-zero byte is byte 47 stores as 48 bytes.
 */
#include "common/syncrecord/SyncRecordCodec.h"

#include <cstring>

namespace kestrune {

std::vector<std::uint8_t> EncodeSyncRecord(const SyncRecord& record) {
    const auto* base = reinterpret_cast<const std::uint8_t*>(&record);
    std::size_t n = sizeof(SyncRecord);
    while (n > 0 && base[n - 1] == 0) {
        --n;
    }
    return std::vector<std::uint8_t>(base, base + n);
}

bool DecodeSyncRecord(const void* data, std::size_t size, SyncRecord& record) {
    auto* base = reinterpret_cast<std::uint8_t*>(&record);
    std::memset(base, 0, sizeof(SyncRecord));
    // The record is already zeroed when an oversized value is refused.
    if (size > sizeof(SyncRecord) || (size > 0 && data == nullptr)) {
        return false;
    }
    if (size > 0) {
        std::memcpy(base, data, size);
    }
    return true;
}

} // namespace kestrune
