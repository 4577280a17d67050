#pragma once
// Conversion between a SyncRecord and the value of its extended attribute.
// The value is the record without its trailing zero bytes: ext2 with 1 KiB
// blocks cannot hold a 1024-byte value, and everything the system writes lies
// in the first 160 bytes. A stored value is padded back to 1024 bytes on read.
#include "common/syncrecord/SyncRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

// The extended attribute that holds the record.
inline constexpr const char* SYNC_RECORD_XATTR_NAME = "user.kestrune.sync";

// The stored form: the record's bytes up to its last non-zero byte (empty for
// an all-zero record).
std::vector<std::uint8_t> EncodeSyncRecord(const SyncRecord& record);

// Reads a stored value into record, padding it with zeros to 1024 bytes.
// A value longer than a record is refused: false, and record is all zeros.
bool DecodeSyncRecord(const void* data, std::size_t size, SyncRecord& record);

} // namespace kestrune
