#include "kestrune/app/mount/DriveLetters.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "platform/filedisk/VolumeControl.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/win/Win32Error.h"

#include <string>

namespace kestrune {

BOOL IsDriveLetterInUse(char letter) {
    return paths::QueryDosDevice(std::string(1, letter) + ":").has_value() ? TRUE : FALSE;
}

BOOL RemoveStaleDriveLetter(char letter) {
    const std::string name = std::string(1, letter) + ":";
    const auto target = paths::QueryDosDevice(name);
    if (!target || target->rfind(paths::kVirtualDiskDevicePrefix, 0) != 0)
        return FALSE;
    if (mounts::IsMountPoint(paths::MountPoint(letter)))
        return FALSE;
    // Only the definition just read goes; one made meanwhile stays.
    return paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION | paths::DDD_EXACT_MATCH_ON_REMOVE,
                                  name, *target);
}

BOOL TestVolumeLock(char letter) {
    const std::vector<std::string> folders = VolumeFolders(letter);
    if (folders.empty())
        return TRUE; // nothing there to hold the drive
    if (!LockVolumeFolders(folders)) {
        CApplicationLog::Instance().Write("SYSTEM: Failed to lock device (error=%x).",
                                          GetLastError());
        return FALSE;
    }
    // Nothing is held by the test, so unlocking cannot fail.
    return TRUE;
}

} // namespace kestrune
