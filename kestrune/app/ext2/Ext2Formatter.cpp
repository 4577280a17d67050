/*
 * Formats a target as an empty ext2 volume by running fixed steps over one Ext2FormatContext.
 * Ext2SetupParameters opens the target and settles the block count. Ext2InitializeSuperblock turns
 * that count into groups and builds the bitmaps and descriptor table in memory, and
 * Ext2AllocateTables places each group's bitmaps and inode table. Only then does FormatExt2Volume
 * write: cleared sectors, the volume's tail, zeroed inode tables, root and lost+found, the
 * reserved and bad-block inodes, and a final flush. Each step answers false after recording the
 * first failing status through ctx.Fail, so the `ok && step` chain stops at the first failure
 * while the cleanup at the end still runs.
 */
#include "kestrune/app/ext2/Ext2Formatter.h"

#include "kestrune/app/ext2/Ext2Geometry.h"
#include "kestrune/app/ext2/Ext2Steps.h"
#include "kestrune/app/ext2/VolumeTarget.h"
#include "platform/win/Win32Error.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>

namespace kestrune::ext2 {

namespace {

// File targets shorter than this are refused; a device is only checked against its partition
// length.
constexpr ULONGLONG kMinimumTargetBytes = 0x100000; // 1 MiB
// Bytes cleared at the volume's end; with 1 KiB blocks that is 64 blocks.
constexpr ULONG kZeroEndBytes = 65536;

// The Win32 error a failing status stands for, as the caller reports it.
DWORD Win32ErrorFromNtStatus(NTSTATUS status) {
    // Statuses not listed, STATUS_UNSUCCESSFUL among them, fall to ERROR_GEN_FAILURE.
    switch (status) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_OBJECT_NAME_NOT_FOUND:
    case STATUS_NO_SUCH_FILE:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_OBJECT_PATH_NOT_FOUND:
        return ERROR_PATH_NOT_FOUND;
    case STATUS_OBJECT_NAME_INVALID:
        return ERROR_INVALID_NAME;
    case STATUS_ACCESS_DENIED:
        return ERROR_ACCESS_DENIED;
    case STATUS_SHARING_VIOLATION:
        return ERROR_SHARING_VIOLATION;
    case STATUS_FILE_IS_A_DIRECTORY:
        return ERROR_DIRECTORY;
    case STATUS_DISK_FULL:
        return ERROR_DISK_FULL;
    case STATUS_NO_MEMORY:
    case STATUS_INSUFFICIENT_RESOURCES:
        return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_INVALID_PARAMETER:
        return ERROR_INVALID_PARAMETER;
    case STATUS_NOT_SUPPORTED:
    case STATUS_INVALID_DEVICE_REQUEST:
        return ERROR_NOT_SUPPORTED;
    case STATUS_END_OF_FILE:
        return ERROR_HANDLE_EOF;
    case STATUS_CANCELLED:
        return ERROR_CANCELLED;
    case STATUS_IO_DEVICE_ERROR:
        return ERROR_WRITE_FAULT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// First block of a group: block 0 lies before the first data block, so group 2 starts at 1 + 8192
// * 2 = 16385.
ULONG GroupStart(ULONG group) {
    return 1 + EXT2_BLOCKS_PER_GROUP * group;
}

// Releases the descriptor table and both bitmaps; shrink_to_fit gives back the vector's memory
// rather than only emptying it. Used when an allocation fails and again at the end of every
// format.
void FreeTables(Ext2FormatContext& ctx) {
    ctx.GroupDescriptorTable.clear();
    ctx.GroupDescriptorTable.shrink_to_fit();
    ctx.BlockBitmap.Free();
    ctx.InodeBitmap.Free();
}

} // namespace

// Zeroes the superblock, sets the revision and features, opens the target and settles
// s_blocks_count against the target's size. A refusal after the open closes the target again, so
// the caller only has to handle a false return and ctx.Status.
bool Ext2SetupParameters(Ext2FormatContext& ctx, const char* target, ULONG sizeKiB) {
    Ext2Superblock& sb = ctx.Superblock;
    std::memset(&sb, 0, sizeof sb);
    sb.s_rev_level = EXT2_DYNAMIC_REV;
    sb.s_feature_incompat |= EXT2_FEATURE_INCOMPAT_FILETYPE;
    sb.s_feature_ro_compat |=
        EXT2_FEATURE_RO_COMPAT_SPARSE_SUPER | EXT2_FEATURE_RO_COMPAT_LARGE_FILE;
    // With 1 KiB blocks a size in KiB is already a block count; 0 stays 0 until the target's size
    // is known.
    sb.s_blocks_count = sizeKiB;
    ctx.BlockSize = ctx.FragmentSize = EXT2_BLOCK_SIZE;
    ctx.ReservedPercent = EXT2_RESERVED_PERCENT;

    // Nothing is open on this path yet, so there is nothing to close.
    const NTSTATUS opened = OpenVolumeTarget(ctx, target);
    if (!NT_SUCCESS(opened))
        return ctx.Fail(opened);

    // Every refusal from here on closes the target before recording its status.
    auto refuse = [&](NTSTATUS s) {
        CloseVolumeTarget(ctx);
        return ctx.Fail(s);
    };
    // A target that answers the geometry query is handled as a device; otherwise it is asked for
    // file information and handled as a file.
    if (NT_SUCCESS(GetVolumeGeometry(ctx))) {
        ctx.TargetIsFile = false;
    } else {
        volume::VolumeFileInformation info;
        const NTSTATUS s = ctx.Target->QueryFileInformation(info);
        if (!NT_SUCCESS(s))
            return refuse(s);
        ctx.TargetIsFile = true;
        if (info.IsDirectory)
            return refuse(STATUS_FILE_IS_A_DIRECTORY);
        // A file's size is its length: an image made sparse, or reserved but
        // not yet written, occupies less than that on its disk.
        if (info.EndOfFile < kMinimumTargetBytes)
            return refuse(STATUS_INVALID_PARAMETER);
        // A file has no partition table: the whole file is the partition, starting at offset 0.
        ctx.Partition = PartitionInformation{};
        ctx.Partition.PartitionLength = static_cast<LONGLONG>(info.EndOfFile);
        // The made-up geometry has 512 * 16 * 4 = 32768 bytes per cylinder, so a 1 MiB file gets
        // 32 cylinders.
        ctx.Geometry.BytesPerSector = 512;
        ctx.Geometry.SectorsPerTrack = 16;
        ctx.Geometry.TracksPerCylinder = 4;
        ctx.Geometry.Cylinders = static_cast<LONGLONG>(info.EndOfFile / 32768);
    }

    // Both 0: 1024-byte blocks and fragments.
    sb.s_log_block_size = 0; // log2(block size / 1024)
    sb.s_log_frag_size = 0;

    // Example: a 100 MiB target holds 104857600 / 1024 = 102400 blocks. Counts beyond 32 bits are
    // clamped to 0xFFFFFFFF.
    const ULONGLONG targetBlocks64 =
        static_cast<ULONGLONG>(ctx.Partition.PartitionLength) / ctx.BlockSize;
    const ULONG targetBlocks =
        targetBlocks64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(targetBlocks64);
    // A partition shorter than one block leaves nothing to format.
    if (targetBlocks == 0)
        return refuse(STATUS_INVALID_PARAMETER);
    if (sb.s_blocks_count == 0)
        sb.s_blocks_count = targetBlocks;
    // A file system larger than its container would fail on its first write
    // past the end (or silently grow a file target): refuse it up front.
    if (sb.s_blocks_count > targetBlocks)
        return refuse(STATUS_INVALID_PARAMETER);

    ctx.BytesPerInode = EXT2_BYTES_PER_INODE;
    // Five percent of the block count, multiplied in 64 bits so a large count cannot overflow:
    // 102400 blocks reserve 5120.
    sb.s_r_blocks_count =
        static_cast<ULONG>(ULONGLONG{sb.s_blocks_count} * ctx.ReservedPercent / 100);
    return true;
}

// Fills the fixed superblock fields and runs the geometry rule, which may lower s_blocks_count. It
// then builds the in-memory bitmaps and descriptor table and counts free blocks and inodes per
// group. Must follow Ext2SetupParameters, which sets s_blocks_count and s_r_blocks_count.
bool Ext2InitializeSuperblock(Ext2FormatContext& ctx) {
    Ext2Superblock& sb = ctx.Superblock;
    sb.s_magic = EXT2_MAGIC;
    sb.s_state = EXT2_STATE_CLEAN;
    // With 1 KiB blocks, block 0 holds the boot area and the superblock sits in block 1, so the
    // first data block is 1.
    sb.s_first_data_block = sb.s_log_block_size == 0 ? 1 : 0;
    sb.s_max_mnt_count = EXT2_DEFAULT_MAX_MOUNT_COUNT;
    sb.s_errors = EXT2_ERRORS_CONTINUE;
    sb.s_checkinterval = 0;
    sb.s_first_ino = EXT2_FIRST_INODE;
    sb.s_inode_size = EXT2_INODE_SIZE;
    // The same value Ext2SetCreatorOs gives for "winnt".
    sb.s_creator_os = 5;
    sb.s_blocks_per_group = EXT2_BLOCKS_PER_GROUP;
    sb.s_frags_per_group = EXT2_BLOCKS_PER_GROUP;
    sb.s_wtime = sb.s_mtime = sb.s_lastcheck = Ext2Now();

    if (sb.s_r_blocks_count >= sb.s_blocks_count)
        return ctx.Fail(STATUS_INVALID_PARAMETER);

    Ext2Geometry g;
    // The geometry rule may trim a short tail, so the fields below take its counts rather than the
    // requested ones.
    if (!Ext2ComputeGeometry(sb.s_blocks_count, g))
        return ctx.Fail(STATUS_INVALID_PARAMETER); // too small for one group
    sb.s_blocks_count = g.BlocksCount;
    sb.s_inodes_count = g.InodesCount;
    sb.s_inodes_per_group = g.InodesPerGroup;
    ctx.GroupCount = g.Groups;
    ctx.DescriptorBlocks = g.DescriptorBlocks;
    ctx.InodeTableBlocks = g.InodeTableBlocks;

    // The block bitmap's last argument spans whole groups of 8192 blocks. If either allocation
    // fails, both bitmaps are released and the call reports a lack of memory.
    if (!ctx.BlockBitmap.Allocate(1, sb.s_blocks_count - 1, EXT2_BLOCKS_PER_GROUP * g.Groups) ||
        !ctx.InodeBitmap.Allocate(1, sb.s_inodes_count, sb.s_inodes_count)) {
        FreeTables(ctx);
        return ctx.Fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    try {
        // Sized to whole descriptor blocks of 32 descriptors each: 13 groups still get 32 zeroed
        // entries.
        ctx.GroupDescriptorTable.assign(std::size_t{g.DescriptorBlocks} * ctx.BlockSize /
                                            sizeof(Ext2GroupDescriptor),
                                        Ext2GroupDescriptor{});
    } catch (const std::bad_alloc&) {
        FreeTables(ctx);
        return ctx.Fail(STATUS_INSUFFICIENT_RESOURCES);
    }

    ULONG freeBlocks = 0;
    // Only the superblock and descriptor copies are marked here. The bitmaps and inode table are
    // placed later by Ext2AllocateGroupTables, but their blocks are already subtracted below.
    for (ULONG group = 0; group < g.Groups; ++group) {
        ULONG free = Ext2GroupBlocks(g, group);
        if (Ext2GroupHasSuperblock(group)) {
            const ULONG start = GroupStart(group);
            ctx.BlockBitmap.MarkRange(start, g.DescriptorBlocks + 1);
            free -= g.DescriptorBlocks + 1;
        }
        // Every group loses its inode table and two bitmap blocks. Example with 102400 blocks (D =
        // 1, T = 985): group 0 keeps 8192 - 2 - 987 = 7203 free. The last group, 12, spans 4095
        // blocks and has no superblock copy, so it keeps 4095 - 987 = 3108.
        free -= g.InodeTableBlocks + 2;
        Ext2GroupDescriptor& gd = ctx.Group(group);
        // A group spans at most 8192 blocks, so the 16-bit field holds the count.
        gd.bg_free_blocks_count = static_cast<std::uint16_t>(free);
        gd.bg_free_inodes_count = static_cast<std::uint16_t>(g.InodesPerGroup);
        gd.bg_used_dirs_count = 0;
        freeBlocks += free;
    }
    sb.s_free_blocks_count = freeBlocks;
    sb.s_free_inodes_count = sb.s_inodes_count;
    return true;
}

// Takes either a number or one of the names below. A leading digit selects the number: from_chars
// reads the leading digits and ignores the rest, so "12x" gives 12, and a value too big for ULONG
// leaves 0. Names match exactly, case included. An unknown name answers false and leaves the
// superblock as it was.
bool Ext2SetCreatorOs(Ext2Superblock& superblock, std::string_view name) {
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name.front()))) {
        ULONG value = 0;
        std::from_chars(name.data(), name.data() + name.size(), value);
        superblock.s_creator_os = value;
        return true;
    }
    struct Os {
        const char* name;
        ULONG value;
    };
    static constexpr Os kNames[] = {{"linux", 0},   {"GNU", 1},   {"hurd", 1}, {"masix", 2},
                                    {"freebsd", 3}, {"LITES", 4}, {"winnt", 5}};
    for (const Os& os : kNames) {
        if (name == os.name) {
            superblock.s_creator_os = os.value;
            return true;
        }
    }
    return false;
}

// Places one group's inode table, block bitmap and inode bitmap, and records them in its
// descriptor. Each search runs from the group's first block up to limit. For a group reaching the
// end of the file system, limit is blocks - 1; otherwise it is the next group's first block.
bool Ext2AllocateGroupTables(Ext2FormatContext& ctx, ULONG group) {
    const ULONG blocks = ctx.Superblock.s_blocks_count;
    const ULONG start = GroupStart(group);
    const ULONG limit = ULONGLONG{start} + EXT2_BLOCKS_PER_GROUP >= blocks
                            ? blocks - 1
                            : start + EXT2_BLOCKS_PER_GROUP;
    // the superblock and descriptor copies of a backup group are already
    // marked; the inode table goes after room for both bitmaps
    ULONG tableStart = start + ctx.DescriptorBlocks + 3;
    // In a last group too short for that gap, the search starts at the group's first block
    // instead.
    if (tableStart > limit)
        tableStart = start;
    ULONG table;
    // The table is placed before the bitmaps, and each placement is marked at once so the next
    // search passes over it.
    if (!Ext2FindFreeBlocks(ctx, tableStart, limit, ctx.InodeTableBlocks, table))
        return false;
    ctx.BlockBitmap.MarkRange(table, ctx.InodeTableBlocks);
    ULONG blockBitmap;
    if (!Ext2FindFreeBlocks(ctx, start, limit, 1, blockBitmap))
        return false;
    ctx.BlockBitmap.Mark(blockBitmap);
    ULONG inodeBitmap;
    // The search starts at the block bitmap's block, which is already marked.
    if (!Ext2FindFreeBlocks(ctx, blockBitmap, limit, 1, inodeBitmap))
        return false;
    ctx.BlockBitmap.Mark(inodeBitmap);

    Ext2GroupDescriptor& gd = ctx.Group(group);
    gd.bg_block_bitmap = blockBitmap;
    gd.bg_inode_bitmap = inodeBitmap;
    gd.bg_inode_table = table;
    return true;
}

// Groups are placed in order. The first failure stops the loop, and the groups already placed stay
// marked.
bool Ext2AllocateTables(Ext2FormatContext& ctx) {
    for (ULONG group = 0; group < ctx.GroupCount; ++group)
        if (!Ext2AllocateGroupTables(ctx, group))
            return false;
    return true;
}

// Zeroes each group's inode table, checking for a cancel before each group and reporting progress
// after it. The percentage counts the groups finished before this one, so with 13 groups the
// reports run 0, 7, 15 and so on up to 92, never reaching 100. The zero buffer is released
// whatever the outcome.
bool Ext2WriteInodeTables(Ext2FormatContext& ctx, const Ext2Progress& progress,
                          const Ext2Cancelled& cancelled) {
    bool ok = true;
    for (ULONG group = 0; group < ctx.GroupCount && ok; ++group) {
        if (cancelled && cancelled()) {
            ok = ctx.Fail(STATUS_CANCELLED);
            break;
        }
        ok = Ext2ZeroBlocks(ctx, ctx.Group(group).bg_inode_table, ctx.InodeTableBlocks, nullptr,
                            nullptr);
        if (ok && progress)
            progress(static_cast<int>(ULONGLONG{group} * 100 / ctx.GroupCount));
    }
    Ext2ReleaseZeroBuffer(ctx);
    return ok;
}

// Root is its own parent, so no entry is added anywhere. With Umask 0 its mode is 0777 plus the
// directory type. Reading the inode back and writing it again sets its owner and group to 0.
bool Ext2CreateRootDirectory(Ext2FormatContext& ctx) {
    ctx.Umask = 0;
    if (!Ext2MakeDirectory(ctx, EXT2_ROOT_INODE, EXT2_ROOT_INODE, {}))
        return false;
    Ext2Inode root;
    if (!Ext2ReadInode(ctx, EXT2_ROOT_INODE, root))
        return false;
    root.i_uid = 0;
    root.i_gid = 0;
    return Ext2WriteInode(ctx, EXT2_ROOT_INODE, root);
}

// Makes lost+found under the root with mode 0700 (Umask 077) and grows it to 16384 bytes, 16
// blocks. Each added block holds one unused entry spanning the whole block. Blocks 13 to 16 go
// through an indirect block, which Ext2AppendBlock allocates and counts, so the directory ends
// with 34 sectors in i_blocks.
bool Ext2CreateLostAndFound(Ext2FormatContext& ctx) {
    constexpr ULONG kLostAndFoundBytes = 16384;
    ctx.Umask = 077;
    ULONG inode;
    if (!Ext2MakeDirectory(ctx, EXT2_ROOT_INODE, 0, "lost+found", &inode))
        return false;
    Ext2Inode record;
    if (!Ext2ReadInode(ctx, inode, record))
        return false;
    std::vector<std::uint8_t> emptyBlock(ctx.BlockSize, 0);
    Ext2PutDirectoryEntry(emptyBlock.data(), 0, static_cast<std::uint16_t>(ctx.BlockSize), {}, 0);
    while (record.i_size < kLostAndFoundBytes) {
        ULONG block;
        if (!Ext2NewZeroedBlock(ctx, 0, block) || !Ext2AppendBlock(ctx, record, block) ||
            !Ext2WriteBlock(ctx, block, emptyBlock.data()))
            return false;
        // Ext2AppendBlock finds the next slot from i_blocks, so the count must grow after every
        // append; otherwise the next block would take this one's slot.
        record.i_blocks += ctx.BlockSize / 512;
        record.i_size += ctx.BlockSize;
    }
    return Ext2WriteInode(ctx, inode, record);
}

// Marks inodes 3 up to s_first_ino - 1 (3 to 10 with first inode 11) as used. Each one is taken
// off its group's and the superblock's free counts.
bool Ext2ReserveInodes(Ext2FormatContext& ctx) {
    for (ULONG inode = EXT2_ROOT_INODE + 1; inode < ctx.Superblock.s_first_ino; ++inode) {
        ctx.InodeBitmap.Mark(inode);
        Ext2GroupDescriptor& gd = ctx.Group((inode - 1) / ctx.Superblock.s_inodes_per_group);
        --gd.bg_free_inodes_count;
        --ctx.Superblock.s_free_inodes_count;
    }
    return true;
}

// Marks inode 1 in the bitmap and takes it off group 0's and the superblock's free counts. It is
// then written with only its three times set.
bool Ext2CreateBadBlockInode(Ext2FormatContext& ctx) {
    ctx.InodeBitmap.Mark(EXT2_BAD_INODE);
    --ctx.Group(0).bg_free_inodes_count;
    --ctx.Superblock.s_free_inodes_count;
    // The bad-block inode is a list of blocks, not a file: it carries no mode
    // and no links, or file-system checkers take the volume for damaged.
    const ULONG now = Ext2Now();
    Ext2Inode record{};
    record.i_mode = 0;
    record.i_links_count = 0;
    record.i_atime = record.i_ctime = record.i_mtime = now;
    return Ext2WriteInode(ctx, EXT2_BAD_INODE, record);
}

// Runs the steps in order. A device is locked when it can be, and a failed lock does not stop the
// format. Every path past setup runs the cleanup: the tables and zero buffer are freed, and the
// target is closed.
int FormatExt2Volume(const char* target, ULONG sizeKiB, const Ext2Progress& progress,
                     const Ext2Cancelled& cancelled) {
    Ext2FormatContext ctx;
    if (!Ext2SetupParameters(ctx, target, sizeKiB)) {
        // A failure with no recorded status still reports an error: STATUS_UNSUCCESSFUL maps to
        // ERROR_GEN_FAILURE.
        SetLastError(Win32ErrorFromNtStatus(ctx.Status ? ctx.Status : STATUS_UNSUCCESSFUL));
        return 1;
    }
    bool locked = false;
    if (!ctx.TargetIsFile)
        locked = NT_SUCCESS(LockVolume(ctx));

    bool ok = Ext2InitializeSuperblock(ctx);
    if (ok) {
        Ext2ZapSectors(ctx, 2, 6);
        GUID uuid;
        CreateVolumeUuid(&uuid);
        // stored in the byte order of the UUID's text form
        const std::uint8_t bytes[16] = {static_cast<std::uint8_t>(uuid.Data1 >> 24),
                                        static_cast<std::uint8_t>(uuid.Data1 >> 16),
                                        static_cast<std::uint8_t>(uuid.Data1 >> 8),
                                        static_cast<std::uint8_t>(uuid.Data1),
                                        static_cast<std::uint8_t>(uuid.Data2 >> 8),
                                        static_cast<std::uint8_t>(uuid.Data2),
                                        static_cast<std::uint8_t>(uuid.Data3 >> 8),
                                        static_cast<std::uint8_t>(uuid.Data3),
                                        uuid.Data4[0],
                                        uuid.Data4[1],
                                        uuid.Data4[2],
                                        uuid.Data4[3],
                                        uuid.Data4[4],
                                        uuid.Data4[5],
                                        uuid.Data4[6],
                                        uuid.Data4[7]};
        std::memcpy(ctx.Superblock.s_uuid, bytes, sizeof bytes);
        // The mount-count limit becomes 20 plus the UUID's byte sum modulo 20, so it lies between
        // 20 and 39; a byte sum of 2005 gives 25.
        ULONG sum = 0;
        for (std::uint8_t b : bytes)
            sum += b;
        ctx.Superblock.s_max_mnt_count =
            static_cast<std::int16_t>(ctx.Superblock.s_max_mnt_count + sum % 20);
        // "winnt" is in the name table, which leaves the value 5 set earlier in place.
        ok = Ext2SetCreatorOs(ctx.Superblock, "winnt") || ctx.Fail(STATUS_INVALID_PARAMETER);
    }
    ok = ok && Ext2AllocateTables(ctx);
    if (ok) {
        // This and the tail clearing below come before the inode tables and directories are
        // written, so those later writes are not wiped.
        Ext2ZapSectors(ctx, 0, 2);
        // Clear the end of the volume, where an older partition or volume
        // format keeps a second copy of its records.
        const ULONG n = kZeroEndBytes / ctx.BlockSize;
        const ULONG blocks = ctx.Superblock.s_blocks_count;
        // Rounds down to a multiple of n, then steps back n more. With 102400 blocks and n = 64
        // this clears blocks 102336 to 102399; with 102401 blocks it clears 65 blocks from 102336.
        // Counts under 64 give a start of 0, and nothing is cleared.
        ULONG start = blocks / n * n;
        if (start > n)
            start -= n;
        if (start > 0)
            ok = Ext2ZeroBlocks(ctx, start, blocks - start, nullptr, nullptr);
    }
    ok = ok && Ext2WriteInodeTables(ctx, progress, cancelled);
    ok = ok && Ext2CreateRootDirectory(ctx);
    ok = ok && Ext2CreateLostAndFound(ctx);
    ok = ok && Ext2ReserveInodes(ctx);
    ok = ok && Ext2CreateBadBlockInode(ctx);
    ok = ok && Ext2FlushFileSystem(ctx);
    if (ok) {
        // The target's own flush runs only after the file system's records are written.
        const NTSTATUS s = ctx.Target->Flush();
        ok = NT_SUCCESS(s) || ctx.Fail(s);
    }

    FreeTables(ctx);
    Ext2ReleaseZeroBuffer(ctx);
    // A device is dismounted after success. After a failure it is only unlocked, and only if the
    // lock was taken. A file target needs neither.
    if (!ctx.TargetIsFile) {
        if (ok)
            DismountVolume(ctx);
        else if (locked)
            UnlockVolume(ctx);
    }
    CloseVolumeTarget(ctx);
    SetLastError(ok ? ERROR_SUCCESS
                    : Win32ErrorFromNtStatus(ctx.Status ? ctx.Status : STATUS_UNSUCCESSFUL));
    return ok ? 0 : 1;
}

} // namespace kestrune::ext2
