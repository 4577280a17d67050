/*
 * Accessors for the record's two UTF-16 text fields read and write its raw bytes at fixed places,
 * converting to and from UTF-8. IsEmpty scans all 1024 bytes. A separate function maps a
 * transfer's NTSTATUS to the record's status code.
 */
#include "common/syncrecord/SyncRecord.h"

#include "platform/win/Utf.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

namespace {

// Stops at the first NUL or after maxUnits units. memcpy reads each unit whatever the alignment of
// at.
std::string ReadUnits(const std::uint8_t* at, std::size_t maxUnits) {
    std::u16string s;
    for (std::size_t i = 0; i < maxUnits; ++i) {
        char16_t c;
        std::memcpy(&c, at + 2 * i, 2);
        if (c == 0) {
            break;
        }
        s.push_back(c);
    }
    return Utf16ToUtf8Lossy(s);
}

// The whole field is zeroed first, and at most maxUnitsWithNul - 1 units are copied, so the last
// unit stays NUL. For the drive name that is at most 55 of 56 units.
void WriteUnits(std::uint8_t* at, std::size_t maxUnitsWithNul, std::string_view utf8) {
    std::memset(at, 0, maxUnitsWithNul * 2);
    std::u16string s = Utf8ToUtf16Lossy(CutToUtf16Units(utf8, maxUnitsWithNul - 1));
    std::memcpy(at, s.data(), std::min(s.size(), maxUnitsWithNul - 1) * 2);
}

} // namespace

std::string SyncRecord::GetPhoneSerial() const {
    // The serial's 28 units span bytes 32 to 87, overlaying SyncOff through the first 40 bytes of
    // DriveName.
    const auto* base = reinterpret_cast<const std::uint8_t*>(this);
    return ReadUnits(base + SYNC_RECORD_PHONE_SERIAL_OFFSET, SYNC_RECORD_PHONE_SERIAL_CHARS);
}

void SyncRecord::SetPhoneSerial(std::string_view serial) {
    auto* base = reinterpret_cast<std::uint8_t*>(this);
    WriteUnits(base + SYNC_RECORD_PHONE_SERIAL_OFFSET, SYNC_RECORD_PHONE_SERIAL_CHARS, serial);
}

std::string SyncRecord::GetDriveName() const {
    return ReadUnits(reinterpret_cast<const std::uint8_t*>(DriveName),
                     SYNC_RECORD_DRIVE_NAME_CHARS);
}

void SyncRecord::SetDriveName(std::string_view name) {
    WriteUnits(reinterpret_cast<std::uint8_t*>(DriveName), SYNC_RECORD_DRIVE_NAME_CHARS, name);
}

bool SyncRecord::IsEmpty() const {
    const auto* base = reinterpret_cast<const std::uint8_t*>(this);
    // Reserved is included, so a stray byte anywhere makes the record non-empty.
    return std::all_of(base, base + sizeof(SyncRecord), [](std::uint8_t b) { return b == 0; });
}

SyncRecordStatus SyncRecordStatusFromNtStatus(NTSTATUS status) {
    // Any code not listed maps to GeneralAccessError, and Excluded is never produced here.
    switch (static_cast<std::uint32_t>(status)) {
    case 0:
        return SyncRecordStatus::Ok;
    case 0xC0000017:
        return SyncRecordStatus::MobileMemoryFull;
    case 0xC0000120:
        return SyncRecordStatus::CancelledByUser;
    case 0xC0000001:
        return SyncRecordStatus::MobileAccessError;
    default:
        return SyncRecordStatus::GeneralAccessError;
    }
}

} // namespace kestrune
