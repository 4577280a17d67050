#include "kestrune/app/mount/DriveLetters.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "platform/filedisk/VolumeControl.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/win/Win32Error.h"

#include <chrono>
#include <string>
#include <thread>

namespace kestrune {

namespace {

// How long a release in flight may keep the volume held.
constexpr std::chrono::milliseconds kReleaseGrace{1000};

} // namespace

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
    // A file closed a moment ago is still held by the filter until the
    // kernel's release, sent after the close has returned, reaches it: look
    // again for a short while before calling the volume busy.
    const auto deadline = std::chrono::steady_clock::now() + kReleaseGrace;
    while (!LockVolumeFolders(folders)) {
        const DWORD error = GetLastError();
        if (std::chrono::steady_clock::now() >= deadline) {
            CApplicationLog::Instance().Write("SYSTEM: Failed to lock device (error=%x).", error);
            return FALSE;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Nothing is held by the test, so unlocking cannot fail.
    return TRUE;
}

} // namespace kestrune
