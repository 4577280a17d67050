#pragma once
// Changes kestrunefd makes to an image's ext2 superblock while no file
// system serves it (through libext2fs).
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune::filedisk {

// Switches on the extended-attribute feature, so that fuse2fs stores the
// sync record of every item. ERROR_SUCCESS, ERROR_UNRECOGNIZED_VOLUME when
// the image holds no ext2 file system, or the error of the write.
DWORD EnableExtendedAttributes(const std::string& image);

// Writes the volume name (at most 16 bytes, the rest zero).
DWORD WriteVolumeLabel(const std::string& image, const std::string& label);

constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;

} // namespace kestrune::filedisk
