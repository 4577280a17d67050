#pragma once
// Volume calls on a drive letter of the virtual disk: the label, and the
// volume lock test (FSCTL_LOCK_VOLUME succeeds only while nothing is open on
// the volume).
#include "platform/win/WinTypes.h"

#include <string>
#include <vector>

namespace kestrune {

// Sets the volume label of the virtual disk that letter X: stands for. The
// label (at most FILE_DISK_MAX_LABEL bytes) is written into the ext2
// superblock once the file system no longer holds the image. FALSE with the
// last error set: ERROR_INVALID_DRIVE when X: is not a virtual disk,
// ERROR_LABEL_TOO_LONG, or the driver's error.
BOOL SetVolumeLabel(char letter, const std::string& label);

constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_LABEL_TOO_LONG = 154;

// The folders that show the volume of a defined letter: its mount point and
// its engine view (one folder for a plain folder target). Empty when the
// letter is not defined.
std::vector<std::string> VolumeFolders(char letter);

// Stands in for locking a volume: TRUE when no process this user can see
// has a file, folder or working folder open in the first folder (the user
// view) or below the others;
// otherwise FALSE with the last error ERROR_ACCESS_DENIED, as the lock of a
// volume with open handles fails.
BOOL LockVolumeFolders(const std::vector<std::string>& folders);

// Whether any process has something open under root (cwd, root or a file
// descriptor); the root folder itself counts only withRoot.
bool IsAnythingOpenUnder(const std::string& root, bool withRoot);

} // namespace kestrune
