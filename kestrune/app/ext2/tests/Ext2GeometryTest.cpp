/*
 * Checks Ext2ComputeGeometry against the layouts of the offered sizes and the sizes it trims or
 * refuses. It also checks which groups Ext2GroupHasSuperblock picks to carry superblock copies.
 */
#include "kestrune/app/ext2/Ext2Geometry.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kestrune;
using namespace kestrune::ext2;

namespace {

struct SizeRow {
    const char* name;
    ULONG requested;
    // d, p and t are compared with DescriptorBlocks, InodesPerGroup and InodeTableBlocks.
    ULONG blocks, groups, d, p, t, inodes, lastGroup;
    std::vector<ULONG> backups;
};

// Each list extends the one before it as the group count grows.
const std::vector<ULONG> k100 = {0, 1, 3, 5, 7, 9};
const std::vector<ULONG> k300 = {0, 1, 3, 5, 7, 9, 25, 27};
const std::vector<ULONG> k500 = {0, 1, 3, 5, 7, 9, 25, 27, 49};
const std::vector<ULONG> k1g = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81};
const std::vector<ULONG> k2g = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243};
const std::vector<ULONG> k4g = {0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243, 343};

} // namespace

TEST(Ext2Geometry, EveryOfferedSizeGetsItsLayout) {
    // 500 Mb: the 499,999 blocks after block 0 make 61 full groups and a 287-block tail. The tail
    // is dropped, leaving 1 + 61 * 8192 = 499713. The 2 Gb tail of 1151 blocks is kept.
    const SizeRow rows[] = {
        {"100 Mb", 100000, 100000, 13, 1, 7696, 962, 100048, 1695, k100},
        {"300 Mb", 300000, 300000, 37, 2, 8112, 1014, 300144, 5087, k300},
        {"500 Mb", 500000, 499713, 61, 2, 8192, 1024, 499712, 8192, k500},
        {"1 Gb", 1000000, 999425, 122, 4, 8192, 1024, 999424, 8192, k1g},
        {"2 Gb", 2000000, 2000000, 245, 8, 8168, 1021, 2001160, 1151, k2g},
        {"4 Gb", 4000000, 4000000, 489, 16, 8184, 1023, 4001976, 2303, k4g},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Ext2Geometry g;
        ASSERT_TRUE(Ext2ComputeGeometry(row.requested, g));
        EXPECT_EQ(g.BlocksCount, row.blocks);
        EXPECT_EQ(g.Groups, row.groups);
        EXPECT_EQ(g.DescriptorBlocks, row.d);
        EXPECT_EQ(g.InodesPerGroup, row.p);
        EXPECT_EQ(g.InodeTableBlocks, row.t);
        EXPECT_EQ(g.InodesCount, row.inodes);
        EXPECT_EQ(g.LastGroupBlocks, row.lastGroup);
        std::vector<ULONG> backups;
        for (ULONG group = 0; group < g.Groups; ++group)
            if (Ext2GroupHasSuperblock(group))
                backups.push_back(group);
        EXPECT_EQ(backups, row.backups);
    }
}

TEST(Ext2Geometry, ShortTailsAreLeftOutAndTooSmallVolumesRefused) {
    Ext2Geometry g;
    // one full group plus a 10-block tail: the tail cannot hold the tables
    ASSERT_TRUE(Ext2ComputeGeometry(8193 + 10, g));
    EXPECT_EQ(g.BlocksCount, 8193u);
    EXPECT_EQ(g.Groups, 1u);
    EXPECT_EQ(g.LastGroupBlocks, 8192u);

    // a single group shorter than its own tables, or one whose whole
    // remainder would be cut as a tail
    EXPECT_FALSE(Ext2ComputeGeometry(5, g));
    EXPECT_FALSE(Ext2ComputeGeometry(50, g));
    EXPECT_FALSE(Ext2ComputeGeometry(1, g));
    EXPECT_FALSE(Ext2ComputeGeometry(0, g));

    // the smallest target accepted, 1 MiB: one group of 1023 blocks
    ASSERT_TRUE(Ext2ComputeGeometry(1024, g));
    EXPECT_EQ(g.BlocksCount, 1024u);
    EXPECT_EQ(g.Groups, 1u);
    EXPECT_EQ(g.InodesPerGroup, 1024u);
    EXPECT_EQ(g.InodeTableBlocks, 128u);
    EXPECT_EQ(g.LastGroupBlocks, 1023u);

    // inodes per group fill their last table block
    ASSERT_TRUE(Ext2ComputeGeometry(100, g));
    EXPECT_EQ(g.InodesCount, 104u);
    EXPECT_EQ(g.InodeTableBlocks, 13u);
}

TEST(Ext2Geometry, SparseSuperblockGroups) {
    std::vector<ULONG> groups;
    // Expected: groups 0 and 1, then the powers of 3, 5 and 7 below 730.
    for (ULONG g = 0; g < 730; ++g)
        if (Ext2GroupHasSuperblock(g))
            groups.push_back(g);
    EXPECT_EQ(groups,
              (std::vector<ULONG>{0, 1, 3, 5, 7, 9, 25, 27, 49, 81, 125, 243, 343, 625, 729}));
}
