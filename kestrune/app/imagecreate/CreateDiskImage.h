#pragma once
// Making the drive image: the file named by the Image setting (while none
// is set, drive.img in the user's data folder: ImageLocation), sized by the
// ImageSize setting, filled with zeros when it replaces an older image, and
// formatted as ext2. The image is not mounted here; the callers mount it.
#include "platform/registry/Registry.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

// Result of CreateDiskImage: made (or the existing image kept), failed, or
// cancelled by the user.
constexpr DWORD kCreateDiskImageDone = 0;
constexpr DWORD kCreateDiskImageFailed = 1;
constexpr DWORD kCreateDiskImageCancelled = 1223; // ERROR_CANCELLED

// The whole operation. ImageSize is read under sizeRoot (HKEY_LOCAL_MACHINE
// for "-CreateImage", HKEY_CURRENT_USER for the options dialog); Image and
// Drive always under HKEY_CURRENT_USER. The old drive is unmounted quietly
// first. An existing file is replaced only when the user answers No to the
// question, and never while it is attached as a drive. Progress and Cancel
// go through CCreateDiskImageDlg; a cancelled or failed zero fill and a
// cancelled format leave no image behind. Runs on the caller's thread.
DWORD CreateDiskImage(HKEY sizeRoot);

// Deletes the image file at the POSIX path. Only a regular file (or a
// symbolic link, not what it points to) is deleted, never a folder. FALSE
// with the last error set when it is not deleted.
BOOL DeleteImageFile(const std::string& path);

} // namespace kestrune
