#pragma once
// The drive image as the program has it: the virtual-disk driver, the
// drive-letter table and the image creation.
#include "kestrune/app/dialogs/IDriveImage.h"

namespace kestrune {

class PlatformDriveImage : public IDriveImage {
public:
    BOOL IsDriveLetterInUse(char letter) override;
    BOOL MountImage(const std::string& imagePath, char letter) override;
    BOOL UnmountImage(char letter, BOOL quiet) override;
    BOOL TestVolumeLock(char letter) override;
    DWORD CreateDiskImage(HKEY root) override;
};

// The image creation's questions and messages go to the process's message
// boxes (ui::MessageBoxes).
void InstallImageMessageBoxes();

} // namespace kestrune
