#pragma once
// What the windows need of the drive image and the drive letters: mount and
// unmount through the virtual-disk driver, the letter table, and making a
// new image. The program gives the real operations; tests a fake.
#include <string>

#include "platform/registry/Registry.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class IDriveImage {
public:
    virtual ~IDriveImage() = default;

    // Whether the letter is defined (by any volume).
    virtual BOOL IsDriveLetterInUse(char letter) = 0;
    // Attaches the image file as virtual disk 0 and mounts it at letter.
    // The mount shows its own message boxes when it fails.
    virtual BOOL MountImage(const std::string& imagePath, char letter) = 0;
    // Unmounts the drive at letter; quiet: without message boxes.
    virtual BOOL UnmountImage(char letter, BOOL quiet) = 0;
    // Whether the volume at letter can be locked (no open files).
    virtual BOOL TestVolumeLock(char letter) = 0;
    // Creates and formats a new image with the size code of the ImageSize
    // setting under root: 0 done, 1 failed, 1223 cancelled.
    virtual DWORD CreateDiskImage(HKEY root) = 0;
};

} // namespace kestrune
