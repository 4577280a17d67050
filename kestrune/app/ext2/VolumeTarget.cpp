/*
 * Routes the formatter's I/O to a volume handle that is found by name and kept in the context's
 * Target. The handle comes from a test-replaceable opener or from the host's volume layer. Byte
 * ranges become whole-sector reads and writes, and a partial sector is read, changed and written
 * back. Block zeroing first tries the target's own zero-range call, then falls back to writing a
 * reused buffer of zeros. Every I/O call needs OpenVolumeTarget first; until GetVolumeGeometry has
 * run, the sector size falls back to 512.
 */
#include "kestrune/app/ext2/VolumeTarget.h"

#include "platform/volume/VolumeFile.h"
#include "platform/win/FileTime.h"
#include "platform/win/Utf.h"

#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace kestrune::ext2 {

namespace {

// The limit is counted in UTF-16 units and is checked only for names that are not POSIX paths.
constexpr std::size_t kMaxNtNameLength = 255;
// Blocks per write when the zeros go through memory; this also fixes the size of the zero buffer.
constexpr ULONG kZeroChunkBlocks = 8;
// The same 32-bit value in both byte orders, so a label stored in either endianness is found.
constexpr std::uint32_t kBsdLabelMagic = 0x82564557;
constexpr std::uint32_t kBsdLabelMagicSwapped = 0x57455682;
// Byte offset of that value inside sector 0.
constexpr ULONG kBsdLabelOffset = 64;

// Guards only g_opener; an empty opener means the host's OpenVolume is used.
std::mutex g_openerLock;
VolumeOpener g_opener;

// Falls back to 512 while no geometry has been read, for example for a plain image file whose
// geometry query fails.
ULONG SectorSize(const Ext2FormatContext& ctx) {
    return ctx.Geometry.BytesPerSector ? ctx.Geometry.BytesPerSector : 512;
}

struct AlignedRange {
    ULONGLONG Start;
    std::size_t Length;
};

// The whole sectors that cover offset..offset+length.
AlignedRange Align(ULONG sector, ULONGLONG offset, ULONG length) {
    // With sector 512, offset 1000 and length 100: start is 512 and end is (1100 + 511) / 512 *
    // 512 = 1536, so two sectors of 1024 bytes are covered.
    const ULONGLONG start = offset - offset % sector;
    const ULONGLONG end = (offset + length + sector - 1) / sector * sector;
    return {start, static_cast<std::size_t>(end - start)};
}

// Reads the whole sectors of range r into sectors (sized here).
NTSTATUS ReadRange(Ext2FormatContext& ctx, const AlignedRange& r,
                   std::vector<std::uint8_t>& sectors) {
    // An allocation failure becomes a status instead of an exception leaving the formatter.
    try {
        sectors.resize(r.Length);
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return ctx.Target->Read(r.Start, sectors.data(), r.Length);
}

} // namespace

NTSTATUS OpenVolumeTarget(Ext2FormatContext& ctx, const char* path) {
    if (!path || !*path)
        return STATUS_OBJECT_NAME_INVALID;
    std::string name = path;
    if (!IsValidUtf8(name))
        return STATUS_OBJECT_NAME_INVALID;
    if (name.front() != '/') {
        if (name.front() != '\\')
            name = "\\DosDevices\\" + name;
        if (Utf16Length(name) > kMaxNtNameLength)
            return STATUS_OBJECT_NAME_INVALID;
    }
    VolumeOpener opener;
    {
        std::lock_guard<std::mutex> lock(g_openerLock);
        // The opener is copied under the lock and called outside it, so a slow open never holds
        // the lock and a concurrent SetVolumeOpener cannot change it mid-call.
        opener = g_opener;
    }
    std::unique_ptr<volume::IVolumeHandle> handle;
    const NTSTATUS s = opener ? opener(name, handle) : volume::OpenVolume(name, handle);
    if (!NT_SUCCESS(s))
        return s;
    // A success that yields no handle still counts as failure, so a successful open never leaves
    // Target null.
    if (!handle)
        return STATUS_UNSUCCESSFUL;
    ctx.Target = std::move(handle);
    return STATUS_SUCCESS;
}

NTSTATUS CloseVolumeTarget(Ext2FormatContext& ctx) {
    ctx.Target.reset();
    return STATUS_SUCCESS;
}

NTSTATUS GetVolumeGeometry(Ext2FormatContext& ctx) {
    if (!ctx.Target)
        return STATUS_INVALID_HANDLE;
    volume::VolumeDeviceGeometry g;
    const NTSTATUS s = ctx.Target->QueryDeviceGeometry(g);
    if (!NT_SUCCESS(s))
        return s;
    // Only the sector size and the length are real on this host; the rest of
    // the classic shape is derived from them.
    ctx.Geometry.BytesPerSector = g.BytesPerSector;
    // With 512-byte sectors a cylinder is 512 * 63 * 255 = 8,225,280 bytes; the integer division
    // drops a partial last cylinder.
    ctx.Geometry.SectorsPerTrack = 63;
    ctx.Geometry.TracksPerCylinder = 255;
    ctx.Geometry.Cylinders =
        static_cast<LONGLONG>(g.Length / (std::uint64_t{g.BytesPerSector} * 63 * 255));
    // Reset first so that no field from an earlier target survives; only the length is filled in.
    ctx.Partition = PartitionInformation{};
    ctx.Partition.PartitionLength = static_cast<LONGLONG>(g.Length);
    return STATUS_SUCCESS;
}

NTSTATUS LockVolume(Ext2FormatContext& ctx) {
    // These forward to the handle; with no open target they answer STATUS_INVALID_HANDLE.
    return ctx.Target ? ctx.Target->LockVolume() : STATUS_INVALID_HANDLE;
}

NTSTATUS UnlockVolume(Ext2FormatContext& ctx) {
    return ctx.Target ? ctx.Target->UnlockVolume() : STATUS_INVALID_HANDLE;
}

NTSTATUS DismountVolume(Ext2FormatContext& ctx) {
    return ctx.Target ? ctx.Target->DismountVolume() : STATUS_INVALID_HANDLE;
}

NTSTATUS ReadSectors(Ext2FormatContext& ctx, ULONGLONG offset, ULONG length, void* buffer) {
    if (!ctx.Target)
        return STATUS_INVALID_HANDLE;
    const AlignedRange r = Align(SectorSize(ctx), offset, length);
    std::vector<std::uint8_t> sectors;
    // Even an aligned read goes through this buffer. Only the slice starting at offset - r.Start
    // is copied out, and on failure buffer is left untouched.
    const NTSTATUS s = ReadRange(ctx, r, sectors);
    if (NT_SUCCESS(s))
        std::memcpy(buffer, sectors.data() + (offset - r.Start), length);
    return s;
}

NTSTATUS WriteSectors(Ext2FormatContext& ctx, ULONGLONG offset, ULONG length, const void* data) {
    if (!ctx.Target)
        return STATUS_INVALID_HANDLE;
    const AlignedRange r = Align(SectorSize(ctx), offset, length);
    // Aligned fast path: the caller's data is written directly, with no copy.
    if (r.Start == offset && r.Length == length)
        return ctx.Target->Write(offset, data, length);
    // A part of a sector: read the whole sectors, change the part, write
    // them back.
    std::vector<std::uint8_t> sectors;
    const NTSTATUS s = ReadRange(ctx, r, sectors);
    if (!NT_SUCCESS(s))
        return s;
    // The read must have succeeded, or the bytes around the part would be overwritten with
    // garbage.
    std::memcpy(sectors.data() + (offset - r.Start), data, length);
    return ctx.Target->Write(r.Start, sectors.data(), r.Length);
}

bool Ext2ZeroBlocks(Ext2FormatContext& ctx, ULONG first, ULONG count, ULONG* failedBlock,
                    ULONG* failedCount) {
    if (!ctx.Target)
        return ctx.Fail(STATUS_INVALID_HANDLE);
    if (count == 0)
        return true;
    // A block size of 0 means it is not set yet, so the default ext2 block size is used.
    const ULONG blockSize = ctx.BlockSize ? ctx.BlockSize : EXT2_BLOCK_SIZE;
    // Where the target can make a range read as zeros without the bytes
    // going through memory, that is the same result at a fraction of the
    // cost; otherwise (or when it fails) the zeros are written out.
    if (ctx.Target->ZeroRange(ULONGLONG{first} * blockSize, ULONGLONG{count} * blockSize) ==
        STATUS_SUCCESS)
        return true;
    // This point is reached when ZeroRange answers anything other than exactly STATUS_SUCCESS. The
    // buffer is sized once at the first call's block size and is reused across calls until
    // Ext2ReleaseZeroBuffer.
    if (ctx.ZeroBuffer.empty()) {
        try {
            ctx.ZeroBuffer.assign(std::size_t{kZeroChunkBlocks} * blockSize, 0);
        } catch (const std::bad_alloc&) {
            return ctx.Fail(STATUS_INSUFFICIENT_RESOURCES);
        }
    }
    for (ULONG done = 0; done < count;) {
        // Example: a count of 20 gives writes of 8, 8 and 4 blocks, all from the same zero buffer.
        const ULONG chunk = count - done < kZeroChunkBlocks ? count - done : kZeroChunkBlocks;
        const ULONG block = first + done;
        const NTSTATUS s = WriteSectors(ctx, ULONGLONG{block} * blockSize, chunk * blockSize,
                                        ctx.ZeroBuffer.data());
        if (!NT_SUCCESS(s)) {
            // Only the failed chunk is reported; the earlier chunks are already zero.
            if (failedBlock)
                *failedBlock = block;
            if (failedCount)
                *failedCount = chunk;
            return ctx.Fail(s);
        }
        done += chunk;
    }
    return true;
}

void Ext2ReleaseZeroBuffer(Ext2FormatContext& ctx) {
    // clear alone keeps the capacity; shrink_to_fit asks for the memory back.
    ctx.ZeroBuffer.clear();
    ctx.ZeroBuffer.shrink_to_fit();
}

bool Ext2ZapSectors(Ext2FormatContext& ctx, ULONG first, ULONG count) {
    const ULONG sector = SectorSize(ctx);
    std::vector<std::uint8_t> zeros;
    try {
        zeros.assign(std::size_t{count} * sector, 0);
    } catch (const std::bad_alloc&) {
        return ctx.Fail(STATUS_INSUFFICIENT_RESOURCES);
    }
    // Only a zap that includes sector 0 checks for the label, and only when the sector has room
    // for 4 bytes at offset 64. If the read fails, the sectors are zeroed as usual.
    if (first == 0) {
        std::vector<std::uint8_t> sector0(sector);
        if (sector >= kBsdLabelOffset + 4 &&
            NT_SUCCESS(ReadSectors(ctx, 0, sector, sector0.data()))) {
            std::uint32_t magic;
            std::memcpy(&magic, sector0.data() + kBsdLabelOffset, sizeof magic);
            // A found label skips the whole zap, not just sector 0, and still reports success.
            if (magic == kBsdLabelMagic || magic == kBsdLabelMagicSwapped)
                return true;
        }
    }
    // Best effort: what was there before does no harm beyond these sectors.
    (void)WriteSectors(ctx, ULONGLONG{first} * sector, count * sector, zeros.data());
    // Only a failed allocation makes this return false.
    return true;
}

LONGLONG QuerySystemTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // tv_nsec / 100 turns nanoseconds into 100 ns ticks, and adding the epoch offset moves the
    // count from 1970 to 1601.
    return static_cast<LONGLONG>(ts.tv_sec) * kFileTimeTicksPerSecond + ts.tv_nsec / 100 +
           kFileTimeUnixEpoch;
}

ULONG Ext2TimeToSeconds(LONGLONG systemTime) {
    const LONGLONG seconds = (systemTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
    // Times before 1970 and times beyond the 32-bit range both become 0 rather than a wrapped
    // value.
    if (systemTime < kFileTimeUnixEpoch || seconds > 0xFFFFFFFFLL)
        return 0;
    return static_cast<ULONG>(seconds);
}

void CreateVolumeUuid(GUID* uuid) {
    *uuid = NewGuid();
}

void SetVolumeOpener(VolumeOpener opener) {
    std::lock_guard<std::mutex> lock(g_openerLock);
    // Moved in under the lock, so an open already in progress keeps the copy it took.
    g_opener = std::move(opener);
}

} // namespace kestrune::ext2
