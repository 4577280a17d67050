#pragma once
// Everything one format call works on: the volume's records in memory and the
// target they are written to. One per call, owned by FormatExt2Volume.
#include "kestrune/app/ext2/Ext2Bitmap.h"
#include "kestrune/app/ext2/Ext2Layout.h"
#include "platform/volume/VolumeHandle.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrune::ext2 {

// What the target answers about its shape; a file target gets a made-up one.
struct DiskGeometry {
    LONGLONG Cylinders = 0;
    ULONG MediaType = 0;
    ULONG TracksPerCylinder = 0;
    ULONG SectorsPerTrack = 0;
    ULONG BytesPerSector = 0;
};

struct PartitionInformation {
    LONGLONG StartingOffset = 0;
    LONGLONG PartitionLength = 0;
    ULONG HiddenSectors = 0;
    ULONG PartitionNumber = 0;
    BYTE PartitionType = 0;
};

struct Ext2FormatContext {
    ULONG BlockSize = 0;
    ULONG FragmentSize = 0;
    ULONG GroupCount = 0;
    ULONG DescriptorBlocks = 0;
    // The descriptor table: DescriptorBlocks blocks of descriptors.
    std::vector<Ext2GroupDescriptor> GroupDescriptorTable;
    Ext2Superblock Superblock{};
    ULONG InodeTableBlocks = 0;
    ULONG BytesPerInode = 0;
    ULONG ReservedPercent = 0;
    Ext2Bitmap InodeBitmap;
    Ext2Bitmap BlockBitmap;
    // Taken off the permission bits of new directories and the bad-block inode.
    ULONG Umask = 0;

    bool TargetIsFile = false; // a plain file, not a device
    std::unique_ptr<volume::IVolumeHandle> Target;
    DiskGeometry Geometry;
    PartitionInformation Partition;

    // The zero buffer of Ext2ZeroBlocks, made on first use.
    std::vector<std::uint8_t> ZeroBuffer;

    // The first failure of the call, for the caller's last error.
    NTSTATUS Status = 0;

    Ext2GroupDescriptor& Group(ULONG group) { return GroupDescriptorTable[group]; }

    // Records the status of a failing call (the first one is kept) and
    // answers false, so a step can end with `return ctx.Fail(s);`.
    bool Fail(NTSTATUS status) {
        if (Status == 0)
            Status = status;
        return false;
    }
};

} // namespace kestrune::ext2
