/*
 * Drives the virtual-disk control device to attach an image and give it a drive letter, and to
 * undo both. MountImage opens the control device, sends OPEN_FILE with the encoded request, then
 * MOUNT at the letter's index (tried twice). It closes the control handle, defines the letter to
 * the virtual disk's raw device name, sets the label, and announces arrival and a global refresh;
 * a failure after OPEN_FILE is undone through UndoAttach. UnmountImage sends UNMOUNT and then
 * CLOSE_FILE, removes the letter and announces the removal. Both return a BOOL and leave their
 * outcome in the thread's last error.
 */
#include "kestrune/app/mount/ImageMount.h"

#include "kestrune/app/mount/VolumeNotice.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/ErrorBox.h"
#include "platform/filedisk/VolumeControl.h"
#include "platform/paths/DosDevices.h"
#include "platform/win/Win32Error.h"
#include "resources/StringTable.h"

#include <string>

namespace kestrune {

namespace {

// Resource-string id of the label set on the volume after a successful mount.
constexpr unsigned kVolumeLabelString = 136;

bool IsLetter(char letter) {
    return letter >= 'A' && letter <= 'Z';
}

std::string DeviceName(char letter) {
    return std::string(1, letter) + ":";
}

// Detaches an image that was attached but could not become a drive.
void UndoAttach(IFileDiskDevice& device, char letter, bool mounted) {
    // mounted says whether MOUNT succeeded, so UNMOUNT is sent only for a letter the driver took;
    // CLOSE_FILE follows in both cases.
    if (mounted) {
        const ULONG index = static_cast<ULONG>(letter - 'A');
        device.DeviceIoControl(IOCTL_FILE_DISK_UNMOUNT, &index, sizeof index);
    }
    CloseImageFile(device);
}

} // namespace

ImageOpenRequest MakeImageOpenRequest(const std::string& image) {
    ImageOpenRequest request;
    request.FileName = image;
    return request;
}

BOOL CloseImageFile(IFileDiskDevice& device) {
    return device.DeviceIoControl(IOCTL_FILE_DISK_CLOSE_FILE, nullptr, 0);
}

BOOL MountImage(ULONG diskNumber, const ImageOpenRequest* request, char letter) {
    // Lowercase is refused here; callers pass UpperDriveLetter's result, and 'A'..'Z' keeps the
    // index below within 0..25.
    if (request == nullptr || !IsLetter(letter)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CApplicationLog& log = CApplicationLog::Instance();
    auto device = OpenFileDiskDevice();
    if (device == nullptr) {
        const DWORD error = GetLastError();
        ShowErrorTextAsync("Cannot connect to file system layer.");
        log.Write("SYSTEM: Cannot connect to /device/kestrunefd0 (error=%x)", error);
        return FALSE;
    }
    const std::vector<std::uint8_t> record = request->Encode();
    if (!device->DeviceIoControl(IOCTL_FILE_DISK_OPEN_FILE, record.data(), record.size())) {
        const DWORD error = GetLastError();
        ShowErrorTextAsync("Cannot open file system image.");
        device.reset();
        log.Write("SYSTEM: Cannot open file system image (error=%x)", error);
        return FALSE;
    }
    // Driver index of the letter, sent as a 4-byte ULONG: 'A' is 0, 'K' is 10, 'Z' is 25.
    const ULONG index = static_cast<ULONG>(letter - 'A');
    // A first refusal is logged and retried at once; only a second refusal detaches the image, and
    // the caller then sees ERROR_NOT_READY whatever the driver said.
    if (!device->DeviceIoControl(IOCTL_FILE_DISK_MOUNT, &index, sizeof index)) {
        log.Write("SYSTEM: Disk mount failed (error=%x), second try...", GetLastError());
        if (!device->DeviceIoControl(IOCTL_FILE_DISK_MOUNT, &index, sizeof index)) {
            log.Write("SYSTEM: Disk mount failed (error=%x).", GetLastError());
            UndoAttach(*device, letter, false);
            SetLastError(ERROR_NOT_READY);
            return FALSE;
        }
    }
    // The control handle is closed before the letter is defined; the failure path below opens a
    // fresh one to undo the mount.
    device.reset();

    // For disk 0 this is the prefix followed by "0", which the tests read back as
    // "\Device\kestrunefd\kestrunefd0".
    const std::string target =
        std::string(paths::kVirtualDiskDevicePrefix) + std::to_string(diskNumber);
    if (!paths::DefineDosDevice(paths::DDD_RAW_TARGET_PATH, DeviceName(letter), target)) {
        // Saved first, because reopening the device and undoing the attach can overwrite the last
        // error.
        const DWORD error = GetLastError();
        log.Write("MOUNT: Cannot create drive letter (error=%x)", error);
        if (auto again = OpenFileDiskDevice())
            UndoAttach(*again, letter, true);
        SetLastError(error);
        return FALSE;
    }
    // The label is the ext2 volume name; its outcome does not matter.
    SetVolumeLabel(letter, LoadResString(kVolumeLabelString));
    // letter - 'A' is the drive index, so mounting 'K' announces unit mask 0x400.
    BroadcastDriveArrival(letter - 'A');
    NotifyShellGlobalEvents();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL UnmountImage(char letter, BOOL quiet) {
    if (!IsLetter(letter)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CApplicationLog& log = CApplicationLog::Instance();
    auto device = OpenFileDiskDevice();
    if (device == nullptr) {
        if (!quiet) {
            ShowErrorTextAsync("Cannot connect to file system layer.");
            log.Write("SYSTEM: Cannot connect to /device/kestrunefd0");
        }
        return FALSE;
    }
    const ULONG index = static_cast<ULONG>(letter - 'A');
    if (!device->DeviceIoControl(IOCTL_FILE_DISK_UNMOUNT, &index, sizeof index)) {
        const DWORD error = GetLastError();
        if (!quiet) {
            ShowErrorTextAsync("Cannot unmount file system image.");
            log.Write("SYSTEM: Cannot unmount file system image");
        }
        device.reset();
        SetLastError(error);
        return FALSE;
    }
    // The drive is gone once UNMOUNT succeeded. A detach the driver could
    // not finish (the backing volume still held) is reported: the image
    // stays attached, with everything written to it, until the driver
    // finishes the detach.
    const BOOL detached = CloseImageFile(*device);
    // Taken right away, before the reset and the letter removal below can change the last error.
    const DWORD detachError = detached ? ERROR_SUCCESS : GetLastError();
    device.reset();
    // The letter is removed and the removal announced whether or not the detach finished, since
    // UNMOUNT already took the drive away.
    paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, DeviceName(letter), "");
    BroadcastDriveRemoval(letter - 'A');
    if (!detached) {
        if (!quiet) {
            ShowErrorTextAsync("Cannot unmount file system image.");
            log.Write("SYSTEM: Cannot detach file system image (error=%x)", detachError);
        }
        SetLastError(detachError);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace kestrune
