#pragma once
// The control protocol of the virtual-disk driver kestrunefd, with the
// Windows values of its codes, and the ImageOpenRequest record.
//
// The control device "\\.\kestrunefd0" is a SOCK_SEQPACKET socket named
// "kestrunefd0" in the runtime folder (mode 0600 in a 0700 folder; the daemon
// serves only peers of its own user). Messages use the framing of the
// kestrunefsd control socket (fsd/FsdWire.h): client -> daemon code,
// outLength (0), payload; daemon -> client code, ok, win32Error, no payload.
//
// What the daemon does for each code, for virtual disk 0:
//   OPEN_FILE   attach the image: take an exclusive flock on it, check its
//               ext2 superblock and group descriptors (a damaged image is
//               refused), switch on the extended-attribute feature, and serve
//               it at the backing mount (paths::BackingDir(0)) by the first
//               way that can be used here: the kernel's ext2 driver on a
//               loop device kestrunefd sets up itself (with the rights to),
//               the same through udisks2 as the desktop user (mounted where
//               udisks2 chooses; the backing folder is then a link to it),
//               or fuse2fs. The log says which way it took and why others
//               were passed over. Answers once the volume is mounted.
//   MOUNT       make the drive X: the kestrunefsd filter over the backing
//               mount at the drive's mount point (paths::MountPoint). A
//               kestrunefsd that runs already (the driver service) is asked
//               to mount it (IOCTL_FSD_MOUNT_VOLUME); otherwise kestrunefd
//               starts one of its own for the drive.
//   UNMOUNT     remove the filter of X: (refused with ERROR_BUSY while files
//               are open on the drive). Succeeds when the attached disk is
//               not mounted at all.
//   CLOSE_FILE  detach: unmount the backing mount, waiting a while for it
//               to be let go (the filter service closes it a moment after
//               its drive went), wait for the file system to write
//               everything back and the loop device to be freed, write a
//               pending volume label, release the lock. Should kestrunefd be
//               killed, the process that serves the volume takes it down. When the
//               backing mount stays in use the answer is ERROR_BUSY and the
//               detach stays pending: the image is no drive any more, later
//               requests try again, and the next OPEN_FILE finishes it
//               before it attaches anything (or answers ERROR_BUSY).
//   SET_LABEL   stands in for setting the label of the mounted volume: the
//               ext2 volume name (at most 16 bytes, no control characters:
//               ERROR_INVALID_NAME) is written when no file system serves
//               the image any more, at the detach.
// Errors: ERROR_NOT_READY when no image is attached, ERROR_BUSY when one is
// already attached or the drive is in use, ERROR_SHARING_VIOLATION when
// another program holds the image, ERROR_INVALID_PARAMETER for a bad record
// or letter, or the error of the file call that failed.
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Device type 0x8000, METHOD_BUFFERED, read and write access; functions 0x800+.
constexpr DWORD IOCTL_FILE_DISK_OPEN_FILE = 0x8000E000;
constexpr DWORD IOCTL_FILE_DISK_CLOSE_FILE = 0x8000E004;
constexpr DWORD IOCTL_FILE_DISK_MOUNT = 0x8000E00C;
constexpr DWORD IOCTL_FILE_DISK_UNMOUNT = 0x8000E010;
constexpr DWORD IOCTL_FILE_DISK_SET_LABEL = 0x8000E014;

// Name of the control device of virtual disk 0 (a socket in the runtime folder).
inline constexpr const char* FILE_DISK_CONTROL_NAME = "kestrunefd0";

// Longest volume label an ext2 superblock holds, in bytes.
constexpr std::size_t FILE_DISK_MAX_LABEL = 16;

// The record that attaches an image:
//   0  8  file size, signed 64-bit (0: the whole file)
//   8  1  read-only flag
//   9  1  drive letter
//   10 2  name length in bytes, unsigned 16-bit
//   12 n  image path (no terminator), then 3 zero bytes
// All numbers little-endian; the encoded length is n + 15.
struct ImageOpenRequest {
    LONGLONG FileSize = 0;
    BYTE ReadOnly = 0;
    BYTE DriveLetter = 0;
    std::string FileName; // as stored in the Image setting, at most 65535 bytes

    std::vector<std::uint8_t> Encode() const;
    // nullopt when the record is shorter than its header or its name length
    // does not fit the record.
    static std::optional<ImageOpenRequest> Decode(const std::uint8_t* data, std::size_t size);
};

// The control socket's path in the runtime folder.
std::string FileDiskControlPath();

} // namespace kestrune
