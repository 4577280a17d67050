// Block and inode allocation on the in-memory bitmaps and counts.
#include "kestrune/app/ext2/Ext2Steps.h"

namespace kestrune::ext2 {

// Finds the first run of count clear blocks, scanning up from start (0 means 1). A count of 0 is
// treated as 1. When a run would cross the volume's end, the scan wraps to block 1: with 100
// blocks, start 98 and count 4, 98+3 >= 100, so the scan restarts at 1. The scan stops on reaching
// limit or after blocks+1 tries, and marks nothing.
bool Ext2FindFreeBlocks(Ext2FormatContext& ctx, ULONG start, ULONG limit, ULONG count,
                        ULONG& first) {
    const ULONG blocks = ctx.Superblock.s_blocks_count;
    if (count == 0)
        count = 1;
    ULONG b = start ? start : 1;
    // Every start position is tried at most once, so a limit the search can
    // never reach (past the wrap point) still ends it.
    for (ULONGLONG tries = 0; tries <= blocks; ++tries) {
        // A run must end before block `blocks`, the first one past the volume.
        if (ULONGLONG{b} + count - 1 >= blocks)
            b = 1;
        if (ctx.BlockBitmap.IsRangeClear(b, count)) {
            first = b;
            return true;
        }
        ++b;
        if (b == limit)
            break;
    }
    return ctx.Fail(STATUS_DISK_FULL);
}

// Returns the first clear block at or after goal and wraps from the last block back to 1. A goal
// of 0 or past the end becomes 1. The block is not marked, so the caller must record it, as
// Ext2NewZeroedBlock does through Ext2BlockAllocStats.
bool Ext2NewBlock(Ext2FormatContext& ctx, ULONG goal, ULONG& block) {
    const ULONG blocks = ctx.Superblock.s_blocks_count;
    if (goal == 0 || goal >= blocks)
        goal = 1;
    ULONG b = goal;
    do {
        if (!ctx.BlockBitmap.Test(b)) {
            block = b;
            return true;
        }
        if (++b >= blocks)
            b = 1;
    } while (b != goal);
    return ctx.Fail(STATUS_DISK_FULL);
}

// Zeroes the block on the volume before marking it and updating the counts, so a failed write
// leaves the block unmarked.
bool Ext2NewZeroedBlock(Ext2FormatContext& ctx, ULONG goal, ULONG& block) {
    if (!Ext2NewBlock(ctx, goal, block))
        return false;
    const std::vector<std::uint8_t> zeros(ctx.BlockSize, 0);
    if (!Ext2WriteBlock(ctx, block, zeros.data()))
        return false;
    Ext2BlockAllocStats(ctx, block, +1);
    return true;
}

bool Ext2NewInode(Ext2FormatContext& ctx, ULONG parent, ULONG& inode) {
    const ULONG perGroup = ctx.Superblock.s_inodes_per_group;
    const ULONG inodes = ctx.Superblock.s_inodes_count;
    const ULONG firstInode = ctx.Superblock.s_first_ino;
    // The scan starts at the first inode of the parent's group. With 2048 per group, parent 3000
    // gives 2999/2048*2048+1 = 2049. The start is never below s_first_ino, and nothing is marked
    // here.
    ULONG start = parent ? (parent - 1) / perGroup * perGroup + 1 : 1;
    if (start < firstInode)
        start = firstInode;
    if (start > inodes)
        return ctx.Fail(STATUS_DISK_FULL);
    ULONG i = start;
    do {
        if (!ctx.InodeBitmap.Test(i)) {
            inode = i;
            return true;
        }
        if (++i > inodes)
            i = firstInode;
    } while (i != start);
    return ctx.Fail(STATUS_DISK_FULL);
}

// n is +1 to allocate and -1 to free, and the free counts move opposite to n. Groups are counted
// from s_first_data_block, so when that is 1, block 1 lies in group 0.
void Ext2BlockAllocStats(Ext2FormatContext& ctx, ULONG block, int n) {
    const ULONG group = (block - ctx.Superblock.s_first_data_block) / EXT2_BLOCKS_PER_GROUP;
    if (n > 0)
        ctx.BlockBitmap.Mark(block);
    else
        ctx.BlockBitmap.Unmark(block);
    ctx.Group(group).bg_free_blocks_count =
        static_cast<std::uint16_t>(ctx.Group(group).bg_free_blocks_count - n);
    ctx.Superblock.s_free_blocks_count -= n;
}

void Ext2InodeAllocStats(Ext2FormatContext& ctx, ULONG inode, int n, bool isDirectory) {
    const ULONG group = (inode - 1) / ctx.Superblock.s_inodes_per_group;
    if (n > 0)
        ctx.InodeBitmap.Mark(inode);
    else
        ctx.InodeBitmap.Unmark(inode);
    Ext2GroupDescriptor& gd = ctx.Group(group);
    gd.bg_free_inodes_count = static_cast<std::uint16_t>(gd.bg_free_inodes_count - n);
    if (isDirectory)
        gd.bg_used_dirs_count = static_cast<std::uint16_t>(gd.bg_used_dirs_count + n);
    ctx.Superblock.s_free_inodes_count -= n;
}

} // namespace kestrune::ext2
