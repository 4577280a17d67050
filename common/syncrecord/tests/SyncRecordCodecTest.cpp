/*
 * Tests the sync record codec. Encoding drops a record's trailing zero bytes and decoding pads
 * them back. An all-zero record encodes to nothing, and values longer than SYNC_RECORD_SIZE are
 * refused. The serial and drive name setters cut their text at fixed limits, and exclusion and
 * status mapping follow Kind, SyncOff and status codes.
 */
#include "common/syncrecord/SyncRecordCodec.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace kestrune;

TEST(SyncRecordCodec, StripsTrailingZerosAndPadsBack) {
    SyncRecord r;
    r.ModifiedTime = 0x0102030405060708;
    r.Kind = SyncRecordKind::MobileFile;
    r.SyncTarget = SyncTarget::LocalPC;
    r.RemoteSize = 0x11;
    auto value = EncodeSyncRecord(r);
    ASSERT_EQ(value.size(), 45u); // RemoteSize's low byte at offset 44 is the last non-zero one
    // ModifiedTime's lowest byte 0x08 comes first, and the test pins Kind's byte at offset 24 and
    // SyncTarget's at offset 36.
    EXPECT_EQ(value[0], 0x08);
    EXPECT_EQ(value[24], 4);
    EXPECT_EQ(value[36], 2);

    SyncRecord back;
    back.SyncOff = 7; // overwritten by the read
    ASSERT_TRUE(DecodeSyncRecord(value.data(), value.size(), back));
    // Comparing the whole struct byte for byte shows that the decode reset SyncOff, and every
    // field the value does not cover, to zero.
    EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

TEST(SyncRecordCodec, EmptyAndOversizedValues) {
    SyncRecord zero;
    EXPECT_TRUE(zero.IsEmpty());
    EXPECT_TRUE(EncodeSyncRecord(zero).empty());

    SyncRecord r;
    r.Kind = SyncRecordKind::MobileFolder;
    // An empty value is a valid record: the decode succeeds and clears the Kind set just before.
    ASSERT_TRUE(DecodeSyncRecord(nullptr, 0, r));
    EXPECT_TRUE(r.IsEmpty());

    std::vector<std::uint8_t> tooLong(SYNC_RECORD_SIZE + 1, 1);
    r.Kind = SyncRecordKind::MobileFolder;
    // A value one byte over the size fails, yet r is still left cleared, as the next check shows.
    EXPECT_FALSE(DecodeSyncRecord(tooLong.data(), tooLong.size(), r));
    EXPECT_TRUE(r.IsEmpty());

    std::vector<std::uint8_t> full(SYNC_RECORD_SIZE, 0xFF);
    ASSERT_TRUE(DecodeSyncRecord(full.data(), full.size(), r));
    // With no trailing zero to strip, an all-0xFF record keeps its full size.
    EXPECT_EQ(EncodeSyncRecord(r).size(), SYNC_RECORD_SIZE);
}

TEST(SyncRecord, PhoneSerialSitsAtOffset32AndIsCut) {
    SyncRecord r;
    r.Kind = SyncRecordKind::RootFolder;
    r.SetPhoneSerial("354812345678901");
    const auto* b = reinterpret_cast<const std::uint8_t*>(&r);
    EXPECT_EQ(b[32], '3');
    EXPECT_EQ(b[33], 0);
    EXPECT_EQ(r.GetPhoneSerial(), "354812345678901");
    EXPECT_LE(EncodeSyncRecord(r).size(), 88u);

    r.SetPhoneSerial(std::string(40, 'x')); // at most 27 characters and a NUL in 88 bytes
    EXPECT_EQ(r.GetPhoneSerial(), std::string(27, 'x'));
    // Each character takes two bytes, so 27 characters fill bytes 32 to 85 and the terminator sits
    // in bytes 86 and 87.
    EXPECT_EQ(b[32 + 54], 0);
    EXPECT_EQ(b[32 + 55], 0);
}

TEST(SyncRecord, DriveNameIsCutWithoutSplittingACharacter) {
    SyncRecord r;
    r.SetDriveName("Memory card");
    EXPECT_EQ(r.GetDriveName(), "Memory card");
    std::string longName(54, 'a');
    longName += "\xF0\x9F\x98\x80"; // two units: would be units 55 and 56
    r.SetDriveName(longName);
    // The cut drops the whole surrogate pair rather than one half of it, leaving 54 units and a
    // zero at index 55.
    EXPECT_EQ(r.GetDriveName(), std::string(54, 'a'));
    EXPECT_EQ(r.DriveName[55], 0);
}

TEST(SyncRecord, ExclusionAndStatusMapping) {
    SyncRecord r;
    r.Kind = SyncRecordKind::MobileFile;
    EXPECT_FALSE(IsSyncExcluded(r));
    r.SyncOff = 1;
    EXPECT_TRUE(IsSyncExcluded(r));
    r.SyncOff = 0;
    r.Kind = SyncRecordKind::Ignored;
    EXPECT_TRUE(IsSyncExcluded(r));

    struct {
        std::uint32_t status;
        SyncRecordStatus expected;
    } cases[] = {{0, SyncRecordStatus::Ok},
                 {0xC0000017, SyncRecordStatus::MobileMemoryFull},
                 {0xC0000120, SyncRecordStatus::CancelledByUser},
                 {0xC0000001, SyncRecordStatus::MobileAccessError},
                 {0xC0000022, SyncRecordStatus::GeneralAccessError},
                 {0x00000103, SyncRecordStatus::GeneralAccessError}};
    // Each code maps to its named status, and the last two cases show that other codes land on
    // GeneralAccessError.
    for (const auto& c : cases) {
        EXPECT_EQ(SyncRecordStatusFromNtStatus(static_cast<NTSTATUS>(c.status)), c.expected)
            << std::hex << c.status;
    }
}
