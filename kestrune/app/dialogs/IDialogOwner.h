#pragma once
// What the dialogs ask of the window that owns them (the tray window): the
// drive's mounted and offline state, the drive letter, the file-system
// service and the drive image.
#include <mutex>
#include <string>

#include "kestrune/app/dialogs/IDriveImage.h"
#include "platform/win/WinTypes.h"

class QWidget;

namespace kestrune {

class CConsoleLogDlg;

class IDialogOwner {
public:
    virtual ~IDialogOwner() = default;

    // Stores the letter (first character; "" for none) in the Drive setting
    // and gives it to a running driver link. TRUE when stored.
    virtual BOOL SetDrive(const std::string& letter) = 0;
    virtual void SetMounted(BOOL mounted) = 0;
    virtual BOOL IsMounted() = 0;
    virtual void SetOffline(BOOL offline) = 0;
    // Goes offline and unmounts the drive.
    virtual BOOL UnmountDrive() = 0;
    // When the file-system service runs: offline icon, service stopped,
    // offline flag set (before the drive moves to another letter).
    virtual void TakeOffline() = 0;
    // Starts the file-system service with the owner's connection display.
    virtual void StartFileSystemService() = 0;
    // Sends the file-name encoding to the mounted drive's driver; TRUE when
    // the driver took it.
    virtual BOOL SetDriveEncoding(const std::string& name) = 0;
    // Held while the drive's mount, offline state or service change, so a
    // periodic sync on the refresh thread never interleaves with them.
    virtual std::unique_lock<std::recursive_mutex> LockDriveState() = 0;
    // The log window closed (null) or opened.
    virtual void SetLogWindow(CConsoleLogDlg* window) = 0;
    virtual IDriveImage& DriveImage() = 0;
    // The owner's window, for boxes owned by it; may be null.
    virtual QWidget* Window() = 0;
};

} // namespace kestrune
