#pragma once
// Lays an empty ext2 revision 1 file system with 1 KiB blocks onto an image
// file or a volume.
#include "platform/win/WinTypes.h"

#include <functional>

namespace kestrune::ext2 {

// Receives a percentage after each group's inode table.
using Ext2Progress = std::function<int(int percent)>;
// Asked before each group's inode table; true stops the format.
using Ext2Cancelled = std::function<bool()>;

// Formats `target` (see OpenVolumeTarget for the path forms). sizeKiB is the
// wanted block count; 0 means the whole target, and a count larger than the
// target is refused. Returns 0 on success and 1 on failure; on failure the
// calling thread's last error (GetLastError) says why: ERROR_CANCELLED after a
// cancel, ERROR_SHARING_VIOLATION for a target in use, ERROR_ACCESS_DENIED,
// ERROR_FILE_NOT_FOUND, ERROR_DIRECTORY, ERROR_INVALID_PARAMETER for a size the
// target cannot hold, or the error of the write that failed. A target refused
// at the start is left untouched; after a later failure what was written
// stays, and the volume holds no valid superblock.
int FormatExt2Volume(const char* target, ULONG sizeKiB, const Ext2Progress& progress = {},
                     const Ext2Cancelled& cancelled = {});

} // namespace kestrune::ext2
