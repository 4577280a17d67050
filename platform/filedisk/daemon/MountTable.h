#pragma once
// Mount points of the daemon's FUSE mounts.
#include <string>

namespace kestrune::filedisk {

// Whether path (resolved) is a mount point in /proc/self/mountinfo.
bool IsMountPoint(const std::string& path);

// Unmounts the FUSE mount at path: 0, or the errno (EBUSY while something is
// open there). lazy detaches it even then. Directly as root, else through
// fusermount3.
int UnmountFuse(const std::string& path, bool lazy);

} // namespace kestrune::filedisk
