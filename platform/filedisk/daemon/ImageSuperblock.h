#pragma once
// Changes kestrunefd makes to an image's ext2 file system while nothing
// serves it (through libext2fs), and what it reads of it. Each change
// refuses an image whose superblock or group descriptors are damaged with
// ERROR_UNRECOGNIZED_VOLUME.
#include "platform/fsd/FsdTimeRange.h"
#include "platform/win/WinTypes.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrune::filedisk {

// Switches on the extended-attribute feature, so that fuse2fs stores the
// sync record of every item. ERROR_SUCCESS, ERROR_UNRECOGNIZED_VOLUME when
// the image holds no ext2 file system, or the error of the write.
DWORD EnableExtendedAttributes(const std::string& image);

// The file times the image's inodes hold, when fewer than the system's:
// those of a signed 32-bit count of seconds where an inode has its first 128
// bytes only (as kestrune's formatter makes them); none where inodes are
// larger (their extra fields hold more) or the image cannot be read.
std::optional<fsd::FsdTimeRange> ImageTimeRange(const std::string& image);

// Writes the volume name (at most 16 bytes, the rest zero).
DWORD WriteVolumeLabel(const std::string& image, const std::string& label);

// Gives the root folder, while root owns it (as the formatter makes it), to
// uid and gid: a user whose volume the kernel serves can then write there.
DWORD GiveRootFolderTo(const std::string& image, uid_t uid, gid_t gid);

constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;

} // namespace kestrune::filedisk
