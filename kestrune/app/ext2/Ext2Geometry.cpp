/*
 * Turns a requested block count into ext2 groups, per-group inode counts and inode table sizes,
 * dropping a tail too short to be a useful group. It also answers which groups carry superblock
 * copies and how many blocks each group spans. Whenever a tail is dropped, the whole computation
 * is retried with one group less.
 */
#include "kestrune/app/ext2/Ext2Geometry.h"

#include "kestrune/app/ext2/Ext2Layout.h"

#include <algorithm>
#include <cstdint>

namespace kestrune::ext2 {

namespace {

ULONG CeilDiv(std::uint64_t a, std::uint64_t b) {
    return static_cast<ULONG>((a + b - 1) / b);
}

// Divides out base while it divides evenly. With base 3, 9 ends at 1, so true, while 6 stops at 2.
// 1 counts as base to the power 0, and 0 answers false.
bool IsPowerOf(ULONG value, ULONG base) {
    while (value > 1 && value % base == 0)
        value /= base;
    return value == 1;
}

} // namespace

bool Ext2ComputeGeometry(ULONG requestedBlocks, Ext2Geometry& geometry) {
    std::uint64_t blocks = requestedBlocks;
    const std::uint64_t wanted = blocks * EXT2_BLOCK_SIZE / EXT2_BYTES_PER_INODE;
    std::uint64_t inodes = std::min<std::uint64_t>(wanted, 0xFFFFFFFFu);
    const ULONG inodesPerBlock = EXT2_BLOCK_SIZE / EXT2_INODE_SIZE;
    for (;;) {
        if (blocks < 2)
            return false;
        const ULONG groups = CeilDiv(blocks - 1, EXT2_BLOCKS_PER_GROUP);
        const ULONG descriptorBlocks = CeilDiv(groups, EXT2_DESCRIPTORS_PER_BLOCK);
        if (inodes < EXT2_FIRST_INODE + 1)
            inodes = EXT2_FIRST_INODE + 1;
        ULONG perGroup = std::min<ULONG>(CeilDiv(inodes, groups), EXT2_MAX_INODES_PER_GROUP);
        ULONG tableBlocks = CeilDiv(std::uint64_t{perGroup} * EXT2_INODE_SIZE, EXT2_BLOCK_SIZE);
        // Rounds the count up to fill whole table blocks, 8 inodes per 1 KiB block.
        perGroup = (tableBlocks * inodesPerBlock) & ~7u;
        tableBlocks = CeilDiv(std::uint64_t{perGroup} * EXT2_INODE_SIZE, EXT2_BLOCK_SIZE);
        inodes = std::uint64_t{perGroup} * groups;

        const ULONG overhead = descriptorBlocks + tableBlocks + 3;
        const ULONG rest = static_cast<ULONG>((blocks - 1) % EXT2_BLOCKS_PER_GROUP);
        if (groups == 1 && rest > 0 && rest < overhead)
            return false;
        // Example: 16400 blocks make 3 groups with a 15-block tail. The tail is dropped, and the
        // retry gives 16385 blocks in 2 full groups of 8192 inodes.
        if (rest > 0 && rest < overhead + 50) {
            blocks -= rest;
            continue;
        }
        geometry.BlocksCount = static_cast<ULONG>(blocks);
        geometry.InodesCount = static_cast<ULONG>(inodes);
        geometry.Groups = groups;
        geometry.DescriptorBlocks = descriptorBlocks;
        geometry.InodesPerGroup = perGroup;
        geometry.InodeTableBlocks = tableBlocks;
        geometry.LastGroupBlocks = rest ? rest : EXT2_BLOCKS_PER_GROUP;
        return true;
    }
}

bool Ext2GroupHasSuperblock(ULONG group) {
    return group <= 1 || IsPowerOf(group, 3) || IsPowerOf(group, 5) || IsPowerOf(group, 7);
}

ULONG Ext2GroupBlocks(const Ext2Geometry& geometry, ULONG group) {
    return group + 1 == geometry.Groups ? geometry.LastGroupBlocks : EXT2_BLOCKS_PER_GROUP;
}

} // namespace kestrune::ext2
