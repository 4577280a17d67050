#pragma once
// Room for the service's own attributes beside the user's. On the drive's
// ext2 file system all extended attributes of an item share one block (1 KiB
// on the images Kestrune makes), and a write that does not fit fails with
// ENOSPC. An attribute set through the drive (cp -a, mv and rsync -X copy
// them, browsers mark their downloads) may only take what leaves room for the
// record, the marks and a kept mode (FsdShownMode.h) at their largest:
// otherwise the record of a file could not be written, and the file would
// never go to the phone.
#include <cstddef>
#include <string>

namespace kestrune::fsd {

// Whether setting the attribute name to size bytes on the item at full (a
// path of the backing folder, not followed) leaves that room on a file system
// of blocks of blockSize bytes. The service's own attributes always may be
// set; so may any where the item's attributes cannot be read.
bool LeavesRoomForRecord(const std::string& full, const char* name, std::size_t size,
                         std::size_t blockSize);

} // namespace kestrune::fsd
