/*
 * Reads the current user's Drive, MountWhenStartup and Image settings from CSystemProperties and
 * uses DriveLetters and ImageMount to check or make that drive. IsStoredDriveMounted first clears
 * a letter left behind by a vanished virtual disk, then asks whether the letter is defined.
 * MountStoredDrive mounts Image on virtual disk 0 at the stored letter and, on success, writes the
 * letter back in upper case.
 */
#include "kestrune/app/mount/StoredDrive.h"

#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/mount/ImageMount.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/ErrorBox.h"

namespace kestrune {

namespace {

// Either case is accepted here; the letter is uppercased through UpperDriveLetter before any use.
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

BOOL IsStoredDriveMounted(std::string& drive) {
    std::string stored;
    if (FAILED(CSystemProperties::Instance().GetDrive(stored, HKEY_CURRENT_USER)))
        return FALSE;
    drive = stored;
    if (drive.empty() || !IsLetter(drive[0]))
        return FALSE;
    const char letter = UpperDriveLetter(drive[0]);
    // Its result does not matter: a removed stale letter simply makes the following check report
    // FALSE.
    RemoveStaleDriveLetter(letter);
    return IsDriveLetterInUse(letter);
}

BOOL MountStoredDrive() {
    CSystemProperties& settings = CSystemProperties::Instance();
    std::string drive;
    DWORD atStartup = 0;
    if (FAILED(settings.GetDrive(drive, HKEY_CURRENT_USER)) || drive.empty() ||
        !IsLetter(drive[0]) || FAILED(settings.GetMountWhenStartup(atStartup, HKEY_CURRENT_USER)) ||
        atStartup == 0)
        return FALSE;
    std::string image;
    if (FAILED(settings.GetImage(image, HKEY_CURRENT_USER))) {
        ShowErrorTextAsync("Cannot locate image file");
        return FALSE;
    }
    const char letter = UpperDriveLetter(drive[0]);
    const ImageOpenRequest request = MakeImageOpenRequest(image);
    if (!MountImage(0, &request, letter))
        return FALSE;
    // Only the uppercase letter is stored back, so a setting of "e:" becomes "E".
    settings.SetDrive(std::string(1, letter));
    return TRUE;
}

} // namespace kestrune
