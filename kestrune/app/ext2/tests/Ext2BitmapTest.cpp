/*
 * Checks Ext2Bitmap against bit-by-bit expectations: range marks and range tests must agree with
 * Test, and indices outside the volume read as used yet never appear in the copied bits.
 */
#include "kestrune/app/ext2/Ext2Bitmap.h"

#include <gtest/gtest.h>
#include <random>
#include <set>

using namespace kestrune;
using namespace kestrune::ext2;

TEST(Ext2Bitmap, RangesAgreeWithSingleBits) {
    // blocks 1 to 99,999 of a 13-group volume, room up to 106,496
    Ext2Bitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(1, 99999, 8192 * 13));
    std::set<ULONG> marked;
    std::mt19937 random(7);
    for (int i = 0; i < 200; ++i) {
        const ULONG first = 1 + random() % 100010;
        const ULONG count = random() % 70;
        bitmap.MarkRange(first, count);
        // Marks past 99,999 are clipped, so only indices inside the volume are expected to be set.
        for (ULONG b = first; b < first + count && b <= 99999; ++b)
            marked.insert(b);
    }
    for (ULONG b = 0; b <= 100005; ++b)
        ASSERT_EQ(bitmap.Test(b), b == 0 || b > 99999 || marked.count(b)) << b;
    for (int i = 0; i < 2000; ++i) {
        const ULONG first = random() % 100010;
        const ULONG count = 1 + random() % 40;
        bool clear = true;
        for (ULONG b = first; b < first + count; ++b)
            clear = clear && !bitmap.Test(b);
        ASSERT_EQ(bitmap.IsRangeClear(first, count), clear) << first << "+" << count;
    }
}

TEST(Ext2Bitmap, IndicesOutsideTheVolumeAreNeverFreeAndNeverStored) {
    Ext2Bitmap bitmap;
    ASSERT_TRUE(bitmap.Allocate(1, 1694, 8192));
    bitmap.Mark(1695);
    bitmap.Mark(0);
    EXPECT_TRUE(bitmap.Test(1695));
    EXPECT_TRUE(bitmap.Test(0));
    // The range 1690 to 1699 reaches index 1695, past the last block, so it is not clear.
    EXPECT_FALSE(bitmap.IsRangeClear(1690, 10));
    EXPECT_TRUE(bitmap.IsRangeClear(1, 1694));
    std::vector<std::uint8_t> bytes(1024, 0xEE);
    bitmap.CopyBits(0, bytes.size(), bytes.data());
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(1024, 0));

    bitmap.Mark(3);
    bitmap.MarkRange(9, 16);
    bitmap.Unmark(12);
    // Mark(3) sets bit 2 of byte 0, giving 0x04. MarkRange(9, 16) sets bits 8 to 23, and
    // Unmark(12) clears bit 11, giving 0xF7 and 0xFF.
    bitmap.CopyBits(0, 4, bytes.data());
    // bit n stands for index n + 1
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[1], 0xF7);
    EXPECT_EQ(bytes[2], 0xFF);
    EXPECT_EQ(bytes[3], 0x00);
}
