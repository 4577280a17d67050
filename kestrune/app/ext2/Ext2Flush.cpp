// Writing the superblocks, descriptor tables and bitmaps at the end.
#include "kestrune/app/ext2/Ext2Geometry.h"
#include "kestrune/app/ext2/Ext2Steps.h"
#include "kestrune/app/ext2/VolumeTarget.h"

#include <algorithm>
#include <cstring>

namespace kestrune::ext2 {

namespace {

bool WriteSuperblockAt(Ext2FormatContext& ctx, ULONGLONG offset) {
    const NTSTATUS s = WriteSectors(ctx, offset, sizeof(Ext2Superblock), &ctx.Superblock);
    return NT_SUCCESS(s) || ctx.Fail(s);
}

} // namespace

// Writes the primary superblock at its fixed offset with a fresh write time and group number 0.
// For every group that carries a backup, it then writes the superblock copy (except group 0, whose
// copy is the primary) and the descriptor table in the blocks after it, and then the bitmaps.
// s_state and s_block_group_nr are changed in memory only while the copies are written, and are
// restored afterwards.
bool Ext2FlushFileSystem(Ext2FormatContext& ctx) {
    Ext2Superblock& sb = ctx.Superblock;
    sb.s_wtime = Ext2Now();
    sb.s_block_group_nr = 0;
    if (!WriteSuperblockAt(ctx, EXT2_SUPERBLOCK_OFFSET))
        return false;

    // The primary is the one marked clean; the copies are not.
    const std::uint16_t state = sb.s_state;
    // Clears the clean bit for the backup copies only, since the primary has already been written
    // with the original state.
    sb.s_state = static_cast<std::uint16_t>(state & ~EXT2_STATE_CLEAN);
    bool ok = true;
    for (ULONG group = 0; group < ctx.GroupCount && ok; ++group) {
        if (!Ext2GroupHasSuperblock(group))
            continue;
        // The field is 16 bits wide, so groups past 65535 record 65535.
        sb.s_block_group_nr = static_cast<std::uint16_t>(std::min<ULONG>(group, 65535));
        // Group g starts at s_first_data_block + g * EXT2_BLOCKS_PER_GROUP, and its descriptor
        // table follows at start+1.
        const ULONG start = sb.s_first_data_block + EXT2_BLOCKS_PER_GROUP * group;
        if (group > 0)
            ok = WriteSuperblockAt(ctx, ULONGLONG{start} * ctx.BlockSize);
        for (ULONG i = 0; i < ctx.DescriptorBlocks && ok; ++i)
            ok = Ext2WriteBlock(
                ctx, start + 1 + i,
                reinterpret_cast<const std::uint8_t*>(ctx.GroupDescriptorTable.data()) +
                    std::size_t{i} * ctx.BlockSize);
    }
    sb.s_block_group_nr = 0;
    // Skipped once any copy write has failed, while the saved state is restored either way.
    ok = ok && Ext2WriteBitmaps(ctx);
    sb.s_state = state;
    return ok;
}

bool Ext2WriteBitmaps(Ext2FormatContext& ctx) {
    const Ext2Superblock& sb = ctx.Superblock;
    std::vector<std::uint8_t> block(ctx.BlockSize);
    const ULONG blockBytes = EXT2_BLOCKS_PER_GROUP / 8;
    // The number of blocks the last group really holds, where 0 means full. If the volume ends 100
    // blocks into its last group, bits 100 and up of that group's bitmap are set.
    const ULONG lastGroupBlocks =
        (sb.s_blocks_count - sb.s_first_data_block) % EXT2_BLOCKS_PER_GROUP;
    for (ULONG group = 0; group < ctx.GroupCount; ++group) {
        const ULONG where = ctx.Group(group).bg_block_bitmap;
        // A group with no bitmap block recorded gets nothing written.
        if (where == 0)
            continue;
        // Bytes of the block beyond the group's bits stay 0xFF and so read as in use.
        std::fill(block.begin(), block.end(), 0xFF);
        ctx.BlockBitmap.CopyBits(std::size_t{group} * blockBytes, blockBytes, block.data());
        // blocks past the end of the volume are never free
        if (group + 1 == ctx.GroupCount && lastGroupBlocks != 0)
            for (ULONG bit = lastGroupBlocks; bit < EXT2_BLOCKS_PER_GROUP; ++bit)
                block[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
        if (!Ext2WriteBlock(ctx, where, block.data()))
            return false;
    }
    // Inode bitmap bytes per group round up, so 1000 inodes per group take 125 bytes.
    const ULONG inodeBytes = (sb.s_inodes_per_group + 7) / 8;
    for (ULONG group = 0; group < ctx.GroupCount; ++group) {
        const ULONG where = ctx.Group(group).bg_inode_bitmap;
        if (where == 0)
            continue;
        std::fill(block.begin(), block.end(), 0xFF);
        ctx.InodeBitmap.CopyBits(std::size_t{group} * inodeBytes, inodeBytes, block.data());
        if (!Ext2WriteBlock(ctx, where, block.data()))
            return false;
    }
    return true;
}

} // namespace kestrune::ext2
