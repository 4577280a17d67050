// Inodes, blocks and directories on the target.
#include "kestrune/app/ext2/Ext2Steps.h"
#include "kestrune/app/ext2/VolumeTarget.h"

#include <cstring>

namespace kestrune::ext2 {

namespace {

// Byte offset of an inode in its group's table: inode n is entry (n - 1) % per-group of group (n -
// 1) / per-group. Example: inode 2, with its table at block 5, lies at 5 * 1024 + 128 = 5248.
// Inode 0, numbers past s_inodes_count and a group whose table is not yet placed are refused.
bool InodeOffset(Ext2FormatContext& ctx, ULONG inode, ULONGLONG& offset) {
    const ULONG perGroup = ctx.Superblock.s_inodes_per_group;
    if (inode == 0 || inode > ctx.Superblock.s_inodes_count || perGroup == 0)
        return ctx.Fail(STATUS_INVALID_PARAMETER);
    const ULONG group = (inode - 1) / perGroup;
    const ULONG index = (inode - 1) % perGroup;
    const ULONG table = ctx.Group(group).bg_inode_table;
    if (table == 0)
        return ctx.Fail(STATUS_INVALID_PARAMETER);
    offset = ULONGLONG{table} * ctx.BlockSize + ULONGLONG{index} * EXT2_INODE_SIZE;
    return true;
}

// The physical block of logical block `logical` of an inode (direct and
// single indirect blocks: all a freshly made directory has).
bool MapBlock(Ext2FormatContext& ctx, const Ext2Inode& record, ULONG logical, ULONG& block) {
    if (logical < EXT2_NDIR_BLOCKS) {
        block = record.i_block[logical];
    } else if (logical < EXT2_NDIR_BLOCKS + ctx.BlockSize / 4 && record.i_block[EXT2_IND_BLOCK]) {
        std::vector<std::uint32_t> indirect(ctx.BlockSize / 4);
        if (!Ext2ReadBlock(ctx, record.i_block[EXT2_IND_BLOCK], indirect.data()))
            return false;
        block = indirect[logical - EXT2_NDIR_BLOCKS];
    } else {
        block = 0;
    }
    // A hole or an unmapped block answers false with an invalid-parameter status.
    return block != 0 || ctx.Fail(STATUS_INVALID_PARAMETER);
}

} // namespace

ULONG Ext2Now() {
    return Ext2TimeToSeconds(QuerySystemTime());
}

bool Ext2ReadInode(Ext2FormatContext& ctx, ULONG inode, Ext2Inode& record) {
    ULONGLONG offset;
    if (!InodeOffset(ctx, inode, offset))
        return false;
    const NTSTATUS s = ReadSectors(ctx, offset, sizeof record, &record);
    return NT_SUCCESS(s) || ctx.Fail(s);
}

bool Ext2WriteInode(Ext2FormatContext& ctx, ULONG inode, const Ext2Inode& record) {
    ULONGLONG offset;
    if (!InodeOffset(ctx, inode, offset))
        return false;
    const NTSTATUS s = WriteSectors(ctx, offset, sizeof record, &record);
    return NT_SUCCESS(s) || ctx.Fail(s);
}

bool Ext2ReadBlock(Ext2FormatContext& ctx, ULONG block, void* buffer) {
    const NTSTATUS s = ReadSectors(ctx, ULONGLONG{block} * ctx.BlockSize, ctx.BlockSize, buffer);
    return NT_SUCCESS(s) || ctx.Fail(s);
}

bool Ext2WriteBlock(Ext2FormatContext& ctx, ULONG block, const void* data) {
    const NTSTATUS s = WriteSectors(ctx, ULONGLONG{block} * ctx.BlockSize, ctx.BlockSize, data);
    return NT_SUCCESS(s) || ctx.Fail(s);
}

// Places `block` in the next logical slot, derived from i_blocks at 2 sectors per block, less one
// block when an indirect block is counted. The caller must add the data block to i_blocks
// afterwards. The first block past the 12 direct slots makes and counts a zeroed indirect block.
// The indirect block is read, changed and written back whole.
bool Ext2AppendBlock(Ext2FormatContext& ctx, Ext2Inode& record, ULONG block) {
    const ULONG unitsPerBlock = ctx.BlockSize / 512;
    ULONG mapped = record.i_blocks / unitsPerBlock;
    if (record.i_block[EXT2_IND_BLOCK])
        --mapped;
    if (mapped < EXT2_NDIR_BLOCKS) {
        record.i_block[mapped] = block;
        return true;
    }
    const ULONG perIndirect = ctx.BlockSize / 4;
    // 268 blocks is the most the direct and single indirect slots reach.
    if (mapped >= EXT2_NDIR_BLOCKS + perIndirect)
        return ctx.Fail(STATUS_NOT_SUPPORTED); // a new directory never grows that far
    if (!record.i_block[EXT2_IND_BLOCK]) {
        ULONG indirect;
        if (!Ext2NewZeroedBlock(ctx, 0, indirect))
            return false;
        record.i_block[EXT2_IND_BLOCK] = indirect;
        record.i_blocks += unitsPerBlock;
    }
    std::vector<std::uint32_t> entries(perIndirect);
    if (!Ext2ReadBlock(ctx, record.i_block[EXT2_IND_BLOCK], entries.data()))
        return false;
    entries[mapped - EXT2_NDIR_BLOCKS] = block;
    return Ext2WriteBlock(ctx, record.i_block[EXT2_IND_BLOCK], entries.data());
}

// Writes a one-block directory holding "." (12 bytes) and "..", which takes the rest of the block
// (1012 bytes), then its inode with two links. When parent differs from inode, the name goes into
// the parent and the parent gains a link for "..". When they are equal, as for the root, neither
// happens. Inode 0 asks for a new inode. The allocation counts change only after every write has
// succeeded.
bool Ext2MakeDirectory(Ext2FormatContext& ctx, ULONG parent, ULONG inode, std::string_view name,
                       ULONG* made) {
    if (inode == 0 && !Ext2NewInode(ctx, parent, inode))
        return false;
    ULONG block;
    if (!Ext2NewBlock(ctx, 0, block))
        return false;

    std::vector<std::uint8_t> data(ctx.BlockSize, 0);
    const auto dotLength = static_cast<std::uint16_t>(Ext2DirectoryEntryLength(1));
    Ext2PutDirectoryEntry(data.data(), inode, dotLength, ".", EXT2_FT_DIR);
    Ext2PutDirectoryEntry(data.data() + dotLength, parent,
                          static_cast<std::uint16_t>(ctx.BlockSize - dotLength), "..", EXT2_FT_DIR);

    Ext2Inode parentRecord{};
    // Read before the new directory is written, since only its link count changes later;
    // Ext2AddDirectoryEntry writes the parent's blocks, not its inode.
    if (parent != inode && !Ext2ReadInode(ctx, parent, parentRecord))
        return false;

    const ULONG now = Ext2Now();
    Ext2Inode record{};
    record.i_mode = static_cast<std::uint16_t>((0777 & ~ctx.Umask) | EXT2_S_IFDIR);
    record.i_blocks = ctx.BlockSize / 512;
    record.i_block[0] = block;
    record.i_links_count = 2;
    record.i_atime = record.i_ctime = record.i_mtime = now;
    record.i_size = ctx.BlockSize;

    if (!Ext2WriteBlock(ctx, block, data.data()) || !Ext2WriteInode(ctx, inode, record))
        return false;
    if (parent != inode) {
        if (!Ext2AddDirectoryEntry(ctx, parent, name, inode, EXT2_FT_DIR))
            return false;
        ++parentRecord.i_links_count;
        if (!Ext2WriteInode(ctx, parent, parentRecord))
            return false;
    }
    Ext2BlockAllocStats(ctx, block, +1);
    Ext2InodeAllocStats(ctx, inode, +1, true);
    if (made)
        *made = inode;
    return true;
}

// Reads the whole directory, then uses the first entry that fits. That is either an unused entry
// at least as long as needed, or a used entry with room for its own length plus the new one; a
// used entry is cut down to its own length. Example: adding "lost+found" (20 bytes) to a fresh
// root shrinks ".." from 1012 to 12 bytes and puts the new entry at offset 24 with 1000 bytes.
// Every block is written back, changed or not.
bool Ext2AddDirectoryEntry(Ext2FormatContext& ctx, ULONG directory, std::string_view name,
                           ULONG inode, BYTE fileType) {
    if (name.empty() || name.size() > 255)
        return ctx.Fail(STATUS_OBJECT_NAME_INVALID);
    const ULONG needed = Ext2DirectoryEntryLength(static_cast<ULONG>(name.size()));
    Ext2Inode record;
    if (!Ext2ReadInode(ctx, directory, record))
        return false;
    // Only whole blocks of i_size are read.
    const ULONG blockCount = record.i_size / ctx.BlockSize;
    std::vector<std::uint8_t> content(std::size_t{blockCount} * ctx.BlockSize);
    std::vector<ULONG> blocks(blockCount);
    for (ULONG i = 0; i < blockCount; ++i) {
        if (!MapBlock(ctx, record, i, blocks[i]) ||
            !Ext2ReadBlock(ctx, blocks[i], content.data() + std::size_t{i} * ctx.BlockSize))
            return false;
    }

    std::size_t pos = 0;
    while (pos + sizeof(Ext2DirectoryEntry) <= content.size()) {
        Ext2DirectoryEntry entry = Ext2GetDirectoryEntry(content.data() + pos);
        const ULONG recLen = entry.rec_len;
        // A record shorter than an entry head, or one running past the directory's end, stops the
        // search with nothing written.
        if (recLen < sizeof(Ext2DirectoryEntry) || pos + recLen > content.size())
            return ctx.Fail(STATUS_UNSUCCESSFUL); // a damaged directory is not touched
        std::size_t at = 0;
        ULONG length = 0;
        if (entry.inode == 0 && recLen >= needed) {
            at = pos;
            length = recLen;
        } else if (entry.inode != 0) {
            const ULONG own = Ext2DirectoryEntryLength(entry.name_len);
            if (recLen >= own + needed) {
                entry.rec_len = static_cast<std::uint16_t>(own);
                std::memcpy(content.data() + pos, &entry, sizeof entry);
                at = pos + own;
                length = recLen - own;
            }
        }
        if (length) {
            Ext2PutDirectoryEntry(content.data() + at, inode, static_cast<std::uint16_t>(length),
                                  name, fileType);
            for (ULONG i = 0; i < blockCount; ++i)
                if (!Ext2WriteBlock(ctx, blocks[i],
                                    content.data() + std::size_t{i} * ctx.BlockSize))
                    return false;
            return true;
        }
        pos += recLen;
    }
    return ctx.Fail(STATUS_DISK_FULL); // no room: the directory does not grow
}

} // namespace kestrune::ext2
