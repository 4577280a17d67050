#pragma once
// The mount table of this process (/proc/self/mountinfo) and the end of a
// FUSE mount.
#include <string>
#include <vector>

namespace kestrune::mounts {

// Every mount point, in the table's order, with the table's escapes
// (\040 for a blank and so on) undone.
std::vector<std::string> MountPoints();

// A field of the table with its \ooo escapes undone.
std::string UnescapeMountField(const std::string& field);

// Whether path is a mount point. A path listed as it stands is one without
// touching the file system (a hung FUSE daemon cannot block the question);
// otherwise the path is resolved first.
bool IsMountPoint(const std::string& path);

// The type of the file system mounted at path as the table lists it (the
// topmost mount there: "ext2", "fuse.kestrunefsd", ...); empty when none.
std::string FileSystemTypeOf(const std::string& path);

// Unmounts the FUSE mount at path: 0, or the errno (EBUSY while something is
// open there). lazy detaches it even then. Directly as root, else through
// fusermount3, waited for at most 30 seconds.
int UnmountFuse(const std::string& path, bool lazy);

} // namespace kestrune::mounts
