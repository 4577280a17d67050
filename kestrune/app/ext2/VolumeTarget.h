#pragma once
// The formatter's only way to its target: opening, sizing and locking it,
// sector-granular reads and writes, bulk zeroing, and the time and UUID
// helpers.
#include "kestrune/app/ext2/Ext2FormatContext.h"
#include "platform/win/Guid.h"

#include <functional>
#include <string>

namespace kestrune::ext2 {

// Opens the target named by `path` and stores its handle. A path beginning
// with "\" is an NT name and used unchanged; a POSIX path ("/...") is used as
// it is; any other path (C:\data\drive.img) gets "\DosDevices\" in front. An
// NT name longer than 255 UTF-16 units, or a path that is not UTF-8, is
// refused.
NTSTATUS OpenVolumeTarget(Ext2FormatContext& ctx, const char* path);
NTSTATUS CloseVolumeTarget(Ext2FormatContext& ctx);

// Geometry and partition length of a device; fails on a plain file.
NTSTATUS GetVolumeGeometry(Ext2FormatContext& ctx);

NTSTATUS LockVolume(Ext2FormatContext& ctx);
NTSTATUS UnlockVolume(Ext2FormatContext& ctx);
NTSTATUS DismountVolume(Ext2FormatContext& ctx);

// Any byte range, carried out in whole sectors of the geometry's size; a
// write that does not cover whole sectors first reads the sectors it touches.
NTSTATUS ReadSectors(Ext2FormatContext& ctx, ULONGLONG offset, ULONG length, void* buffer);
NTSTATUS WriteSectors(Ext2FormatContext& ctx, ULONGLONG offset, ULONG length, const void* data);

// Zeroes `count` blocks from `first`. On failure the chunk that failed is
// reported through failedBlock and failedCount.
bool Ext2ZeroBlocks(Ext2FormatContext& ctx, ULONG first, ULONG count, ULONG* failedBlock,
                    ULONG* failedCount);
// Drops the zero buffer of Ext2ZeroBlocks.
void Ext2ReleaseZeroBuffer(Ext2FormatContext& ctx);

// Best-effort zeroing of `count` sectors from `first`; a BSD disk label in
// sector 0 keeps sectors from 0 on as they are.
bool Ext2ZapSectors(Ext2FormatContext& ctx, ULONG first, ULONG count);

// System time: 100 ns units since 1601-01-01 UTC.
LONGLONG QuerySystemTime();
// Seconds since 1970-01-01 UTC of a system time; 0 when it does not fit in
// 32 bits unsigned.
ULONG Ext2TimeToSeconds(LONGLONG systemTime);

void CreateVolumeUuid(GUID* uuid);

// Opens a named target; tests put a recording target in its place.
using VolumeOpener =
    std::function<NTSTATUS(const std::string& name, std::unique_ptr<volume::IVolumeHandle>&)>;
// Replaces the opener; an empty one restores the host's.
void SetVolumeOpener(VolumeOpener opener);

} // namespace kestrune::ext2
