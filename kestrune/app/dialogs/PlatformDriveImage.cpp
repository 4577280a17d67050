/*
 * Implements IDriveImage by passing each call, with the letter made upper case, to the mount and
 * image-creation functions. It also routes the image creation's message boxes to the process's
 * ui::MessageBoxes.
 */
#include "kestrune/app/dialogs/PlatformDriveImage.h"

#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/imagecreate/ImageMessageBox.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/mount/ImageMount.h"
#include "platform/ui/MessageBoxes.h"

namespace kestrune {

BOOL PlatformDriveImage::IsDriveLetterInUse(char letter) {
    // A letter whose virtual disk is gone is free again.
    RemoveStaleDriveLetter(UpperDriveLetter(letter));
    return kestrune::IsDriveLetterInUse(UpperDriveLetter(letter));
}

BOOL PlatformDriveImage::MountImage(const std::string& imagePath, char letter) {
    const ImageOpenRequest request = MakeImageOpenRequest(imagePath);
    // The image always goes on virtual disk 0.
    return kestrune::MountImage(0, &request, UpperDriveLetter(letter));
}

BOOL PlatformDriveImage::UnmountImage(char letter, BOOL quiet) {
    return kestrune::UnmountImage(UpperDriveLetter(letter), quiet);
}

BOOL PlatformDriveImage::TestVolumeLock(char letter) {
    return kestrune::TestVolumeLock(UpperDriveLetter(letter));
}

DWORD PlatformDriveImage::CreateDiskImage(HKEY root) {
    return kestrune::CreateDiskImage(root);
}

void InstallImageMessageBoxes() {
    // The boxes are shown with no owner window, and the handler returns whatever Show returns.
    SetImageMessageBoxHandler([](const std::string& caption, const std::string& text, DWORD style) {
        return ui::MessageBoxes()->Show(nullptr, caption, text, style);
    });
}

} // namespace kestrune
