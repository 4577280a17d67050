/*
 * Formats one 100,000-block image once for the whole suite and reads its records back to check the
 * exact layout: superblock fields and copies, group descriptors, the root, lost+found and reserved
 * inodes, the bitmaps, and the progress sequence. SetUpTestSuite stores the path, the reported
 * percents, the result and a time window in static members, which the tests only read. Each test
 * that reads the image first asserts that the format returned 0. Superblock, Descriptor and Inode
 * turn block and record numbers into byte offsets for ReadRecord, and Entries walks a directory
 * block by its rec_len fields.
 */
#include "kestrune/app/ext2/Ext2Formatter.h"
#include "kestrune/app/ext2/VolumeTarget.h"
#include "kestrune/app/ext2/testing/FakeVolume.h"
#include "kestrune/app/ext2/testing/ImageFile.h"
#include "kestrune/app/ext2/testing/TestDir.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::ext2;
using namespace kestrune::ext2::testing;

namespace {

constexpr std::uint64_t kMb = 1024000; // the image sizes' unit
// 967 = 5 + 962: group 0's table starts at block 5 and spans 962 blocks.
constexpr ULONG kR = 967;              // first data block of the 100 Mb image

// One 100 Mb image, formatted once for the tests that read it back.
class Formatted100Mb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new std::filesystem::path(MakeTestDir("Formatted100Mb"));
        s_image = new std::string((*s_dir / "drive.img").string());
        s_progress = new std::vector<int>;
        MakeImage(*s_image, 100 * kMb);
        // The times taken before and after the format bound every timestamp it writes.
        s_before = Ext2TimeToSeconds(QuerySystemTime());
        s_result = FormatExt2Volume(
            s_image->c_str(), 100000,
            [](int percent) {
                s_progress->push_back(percent);
                return 0;
            },
            [] { return false; });
        s_after = Ext2TimeToSeconds(QuerySystemTime());
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*s_dir);
        delete s_dir;
        delete s_image;
        delete s_progress;
    }

    static Ext2Superblock Superblock(std::uint64_t offset) {
        return ReadRecord<Ext2Superblock>(*s_image, offset);
    }
    // Descriptors are 32 bytes each, so group 12's lies at 2 * 1024 + 384 when tableBlock is 2.
    static Ext2GroupDescriptor Descriptor(ULONG tableBlock, ULONG group) {
        return ReadRecord<Ext2GroupDescriptor>(*s_image,
                                               std::uint64_t{tableBlock} * 1024 + group * 32);
    }
    static Ext2Inode Inode(ULONG n) {
        // every inode the formatter writes lies in group 0, whose table starts at block 5
        return ReadRecord<Ext2Inode>(*s_image, 5 * 1024 + std::uint64_t{n - 1} * 128);
    }

    static inline std::filesystem::path* s_dir;
    static inline std::string* s_image;
    static inline std::vector<int>* s_progress;
    static inline int s_result;
    static inline ULONG s_before, s_after;
};

struct Entry {
    ULONG inode;
    ULONG recLen;
    std::string name;
    int type;
    // The defaulted == lets whole entry lists be compared with EXPECT_EQ.
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const std::vector<std::uint8_t>& block) {
    std::vector<Entry> r;
    for (std::size_t pos = 0; pos + 8 <= block.size();) {
        Ext2DirectoryEntry e;
        // Only the 8-byte header is copied; the name is read from the block after it.
        std::memcpy(&e, block.data() + pos, 8);
        // A rec_len below 8, zero included, would never move pos forward, so the walk stops there.
        if (e.rec_len < 8)
            break;
        r.push_back({e.inode, e.rec_len,
                     std::string(reinterpret_cast<const char*>(block.data() + pos + 8), e.name_len),
                     e.file_type});
        pos += e.rec_len;
    }
    return r;
}

} // namespace

TEST_F(Formatted100Mb, SuperblocksCarryTheFixedParameters) {
    ASSERT_EQ(s_result, 0);
    const Ext2Superblock sb = Superblock(1024);
    // 13 groups of 7696 inodes give 100048. 5000 is 5% of 100000.
    EXPECT_EQ(sb.s_inodes_count, 100048u);
    EXPECT_EQ(sb.s_blocks_count, 100000u);
    EXPECT_EQ(sb.s_r_blocks_count, 5000u);
    // Free blocks: 7208 in group 0, 5 × 7226 in the copy groups, 6 × 7228 in the others, and 731
    // in group 12, which sums to 87437.
    EXPECT_EQ(sb.s_free_blocks_count, 87437u);
    // Inodes 1 to 11 are in use.
    EXPECT_EQ(sb.s_free_inodes_count, 100037u);
    EXPECT_EQ(sb.s_first_data_block, 1u);
    EXPECT_EQ(sb.s_log_block_size, 0u);
    EXPECT_EQ(sb.s_log_frag_size, 0u);
    EXPECT_EQ(sb.s_blocks_per_group, 8192u);
    EXPECT_EQ(sb.s_frags_per_group, 8192u);
    EXPECT_EQ(sb.s_inodes_per_group, 7696u);
    EXPECT_GE(sb.s_mtime, s_before);
    EXPECT_LE(sb.s_mtime, sb.s_wtime);
    EXPECT_LE(sb.s_wtime, s_after);
    EXPECT_EQ(sb.s_lastcheck, sb.s_mtime);
    EXPECT_EQ(sb.s_mnt_count, 0);
    EXPECT_EQ(sb.s_magic, 0xEF53);
    EXPECT_EQ(sb.s_state, 1);
    EXPECT_EQ(sb.s_errors, 1);
    EXPECT_EQ(sb.s_minor_rev_level, 0);
    EXPECT_EQ(sb.s_checkinterval, 0u);
    EXPECT_EQ(sb.s_creator_os, 5u);
    EXPECT_EQ(sb.s_rev_level, 1u);
    EXPECT_EQ(sb.s_def_resuid, 0);
    EXPECT_EQ(sb.s_def_resgid, 0);
    EXPECT_EQ(sb.s_first_ino, 11u);
    EXPECT_EQ(sb.s_inode_size, 128);
    EXPECT_EQ(sb.s_block_group_nr, 0);
    EXPECT_EQ(sb.s_feature_compat, 0u);
    // The same output is listed by dumpe2fs as filetype, sparse_super and large_file in
    // Ext2ToolsTest.
    EXPECT_EQ(sb.s_feature_incompat, 2u);
    EXPECT_EQ(sb.s_feature_ro_compat, 3u);
    // The uuid must not be all zero. The max mount count is 20 + sum % 20, which ranges from 20 to
    // 39.
    int sum = 0;
    for (auto b : sb.s_uuid)
        sum += b;
    EXPECT_NE(sum, 0);
    EXPECT_EQ(sb.s_max_mnt_count, 20 + sum % 20);
    for (char c : sb.s_volume_name)
        EXPECT_EQ(c, 0);
    for (char c : sb.s_last_mounted)
        EXPECT_EQ(c, 0);

    // the copies: state 0 and their own group number, the rest as the primary
    for (ULONG group : {1u, 3u, 5u, 7u, 9u}) {
        // Each copy sits at block 1 + 8192 * group. Once state and group number are set to the
        // primary's values, it must match byte for byte.
        Ext2Superblock copy = Superblock((1 + 8192ull * group) * 1024);
        EXPECT_EQ(copy.s_state, 0) << group;
        EXPECT_EQ(copy.s_block_group_nr, group);
        copy.s_state = sb.s_state;
        copy.s_block_group_nr = 0;
        EXPECT_EQ(std::memcmp(&copy, &sb, sizeof sb), 0) << group;
    }
    // a group without a copy starts with its block bitmap
    EXPECT_NE(Superblock((1 + 8192ull * 2) * 1024).s_magic, 0xEF53);
    // the boot block is zero
    EXPECT_EQ(ReadBlock(*s_image, 0), std::vector<std::uint8_t>(1024, 0));
}

TEST_F(Formatted100Mb, GroupsArePlacedAsSpecified) {
    ASSERT_EQ(s_result, 0);
    struct Row {
        ULONG group, blockBitmap, inodeBitmap, inodeTable, freeBlocks, freeInodes, dirs;
    };
    const Row rows[] = {
        {0, 3, 4, 5, 8192 - 2 - 964 - 18, 7696 - 11, 2},
        {1, 8195, 8196, 8197, 8192 - 2 - 964, 7696, 0},
        {2, 16385, 16386, 16389, 8192 - 964, 7696, 0},
        {9, 73731, 73732, 73733, 8192 - 2 - 964, 7696, 0},
        {12, 98305, 98306, 98309, 1695 - 964, 7696, 0},
    };
    for (const Row& r : rows) {
        const Ext2GroupDescriptor gd = Descriptor(2, r.group);
        EXPECT_EQ(gd.bg_block_bitmap, r.blockBitmap) << r.group;
        EXPECT_EQ(gd.bg_inode_bitmap, r.inodeBitmap) << r.group;
        EXPECT_EQ(gd.bg_inode_table, r.inodeTable) << r.group;
        EXPECT_EQ(gd.bg_free_blocks_count, r.freeBlocks) << r.group;
        EXPECT_EQ(gd.bg_free_inodes_count, r.freeInodes) << r.group;
        EXPECT_EQ(gd.bg_used_dirs_count, r.dirs) << r.group;
    }
    // unused entries of the descriptor block are zero, and every copy is the same
    const auto table = ReadBlock(*s_image, 2);
    // 13 descriptors of 32 bytes fill the first 416 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(table.begin() + 13 * 32, table.end()),
              std::vector<std::uint8_t>(1024 - 13 * 32, 0));
    for (ULONG group : {1u, 3u, 9u})
        EXPECT_EQ(ReadBlock(*s_image, 8192 * group + 2), table) << group;
}

TEST_F(Formatted100Mb, RootLostAndFoundAndTheSpecialInodes) {
    ASSERT_EQ(s_result, 0);
    const Ext2Inode bad = Inode(1);
    EXPECT_EQ(bad.i_mode, 0);
    EXPECT_EQ(bad.i_links_count, 0);
    EXPECT_EQ(bad.i_size, 0u);
    EXPECT_EQ(bad.i_blocks, 0u);
    EXPECT_GE(bad.i_mtime, s_before);
    EXPECT_EQ(bad.i_atime, bad.i_mtime);
    EXPECT_EQ(bad.i_ctime, bad.i_mtime);

    const Ext2Inode root = Inode(2);
    EXPECT_EQ(root.i_mode, 040777);
    EXPECT_EQ(root.i_uid, 0);
    EXPECT_EQ(root.i_gid, 0);
    EXPECT_EQ(root.i_size, 1024u);
    EXPECT_EQ(root.i_blocks, 2u);
    EXPECT_EQ(root.i_links_count, 3);
    EXPECT_EQ(root.i_block[0], kR);
    EXPECT_EQ(root.i_block[1], 0u);
    EXPECT_GE(root.i_mtime, s_before);

    // Inodes 3 to 10 are reserved but left all zero.
    for (ULONG n = 3; n <= 10; ++n) {
        const Ext2Inode unused = Inode(n);
        EXPECT_EQ(std::memcmp(&unused, std::vector<std::uint8_t>(128, 0).data(), 128), 0) << n;
    }

    const Ext2Inode lf = Inode(11);
    EXPECT_EQ(lf.i_mode, 040700);
    // 16384 bytes is 16 data blocks. i_blocks counts 512-byte units: 17 blocks including the
    // indirect one gives 34.
    EXPECT_EQ(lf.i_size, 16384u);
    EXPECT_EQ(lf.i_blocks, 34u);
    EXPECT_EQ(lf.i_links_count, 2);
    for (ULONG i = 0; i < 12; ++i)
        EXPECT_EQ(lf.i_block[i], kR + 1 + i) << i;
    // The indirect block sits at kR + 14, between logical block 12 at kR + 13 and blocks 13 to 15
    // at kR + 15 to kR + 17.
    EXPECT_EQ(lf.i_block[12], kR + 14);
    EXPECT_EQ(lf.i_block[13], 0u);
    const auto indirect = ReadBlock(*s_image, kR + 14);
    std::uint32_t entries[5];
    std::memcpy(entries, indirect.data(), sizeof entries);
    EXPECT_EQ(std::vector<std::uint32_t>(entries, entries + 5),
              (std::vector<std::uint32_t>{kR + 13, kR + 15, kR + 16, kR + 17, 0}));

    // The root's records span 12 + 12 + 1000 = 1024, and lost+found's span 12 + 1012.
    EXPECT_EQ(Entries(ReadBlock(*s_image, kR)),
              (std::vector<Entry>{{2, 12, ".", 2}, {2, 12, "..", 2}, {11, 1000, "lost+found", 2}}));
    EXPECT_EQ(Entries(ReadBlock(*s_image, kR + 1)),
              (std::vector<Entry>{{11, 12, ".", 2}, {2, 1012, "..", 2}}));
    // The rest of lost+found holds one empty entry covering the whole block.
    for (ULONG block : {kR + 2, kR + 12, kR + 13, kR + 17})
        EXPECT_EQ(Entries(ReadBlock(*s_image, block)), (std::vector<Entry>{{0, 1024, "", 0}}))
            << block;
}

TEST_F(Formatted100Mb, BitmapsMarkWhatIsInUse) {
    ASSERT_EQ(s_result, 0);
    // group 0: blocks 1 to R + 17 are in use, the rest free
    const auto group0 = ReadBlock(*s_image, 3);
    // Group 0 starts at block 1, so block b maps to bit b - 1.
    for (ULONG block = 1; block <= kR + 17; ++block)
        ASSERT_TRUE(BitSet(group0, block - 1)) << block;
    for (ULONG block = kR + 18; block <= 8192; ++block)
        ASSERT_FALSE(BitSet(group0, block - 1)) << block;

    // group 12 (no copy, 1,695 blocks): bitmaps, two free blocks, the table,
    // then free blocks up to the end of the volume and set bits past it
    const auto group12 = ReadBlock(*s_image, 98305);
    for (ULONG bit = 0; bit < 8192; ++bit) {
        // Bits 0 and 1 are the bitmaps, 2 and 3 are free, 4 to 965 are the table, and bits 1695
        // and up lie past the end of the volume.
        const bool used = bit < 2 || (bit >= 4 && bit < 4 + 962) || bit >= 1695;
        ASSERT_EQ(BitSet(group12, bit), used) << bit;
    }

    // inodes 1 to 11 in use; the bytes past the group's 7,696 inodes are set
    const auto inodes0 = ReadBlock(*s_image, 4);
    for (ULONG bit = 0; bit < 16; ++bit)
        EXPECT_EQ(BitSet(inodes0, bit), bit < 11) << bit;
    // 7696 / 8 = 962, so bytes 962 to 1023 stand for inodes the group does not have.
    for (ULONG byte = 7696 / 8; byte < 1024; ++byte)
        ASSERT_EQ(inodes0[byte], 0xFF) << byte;
    const auto inodes1 = ReadBlock(*s_image, 8196);
    EXPECT_EQ(inodes1[0], 0);
    EXPECT_EQ(inodes1[7696 / 8 - 1], 0);
}

TEST_F(Formatted100Mb, ProgressFollowsTheInodeTables) {
    // One value per group, g * 100 / 13 truncated: 100 / 13 gives 7, 200 / 13 gives 15, and so on.
    EXPECT_EQ(*s_progress, (std::vector<int>{0, 7, 15, 23, 30, 38, 46, 53, 61, 69, 76, 84, 92}));
}
