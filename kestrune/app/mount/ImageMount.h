#pragma once
// kestrune's side of the virtual-disk driver kestrunefd: attaching the drive
// image to virtual disk 0 and making it a drive letter with its label, and
// the reverse. Used by the add-drive and options dialogs, the tray window,
// start-up and the image creation.
//
// Messages go to the error-box sink (caption "Kestrune", topmost error box),
// log lines to the application log; "%x" in a log line is the Win32 error of
// the call that failed.
#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/FileDiskDevice.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

// The record that attaches the image named by the Image setting, exactly as
// stored (an NT path "\??\..." reaches the driver unchanged).
ImageOpenRequest MakeImageOpenRequest(const std::string& image);

// Attaches the image and makes it drive letter (an uppercase 'A'..'Z'),
// labelled "Kestrune Drive", then announces the new volume. TRUE when the
// drive is there. When the driver cannot be reached or refuses the image:
// a message box and a log line, FALSE. When the attached image cannot be
// given its letter (the mount fails twice, or the letter cannot be defined)
// the failure is logged, the image is detached again and the result is
// FALSE, so that no caller takes a drive for mounted that is not there.
BOOL MountImage(ULONG diskNumber, const ImageOpenRequest* request, char letter);

// Removes drive letter and detaches the image. quiet suppresses the message
// boxes and log lines. FALSE when the driver cannot be reached or refuses to
// unmount (files open on the drive): then nothing is detached and the letter
// stays. FALSE too when the drive was removed but the image could not be
// detached (its volume still held): the letter is gone, the box says
// "Cannot unmount file system image." and the log "SYSTEM: Cannot detach file
// system image (error=%x)"; the driver finishes the detach later, at the
// latest before it attaches an image again.
BOOL UnmountImage(char letter, BOOL quiet);

// Sends IOCTL_FILE_DISK_CLOSE_FILE on an open control device.
BOOL CloseImageFile(IFileDiskDevice& device);

} // namespace kestrune
