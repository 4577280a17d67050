#pragma once
// Opens a volume target on this host: a regular file (a drive image) or a
// block device.
#include "platform/volume/VolumeHandle.h"

namespace kestrune::volume {

// Opens `name` for reading and writing. `name` is an NT name (NtPath.h) or a
// POSIX path. The target is held exclusively while the handle lives: an
// exclusive flock that every other user of the image also takes (an attached
// image is never opened twice), and on a block device also O_EXCL, which the
// kernel refuses while the device is mounted. A target held elsewhere gives
// STATUS_SHARING_VIOLATION, a directory STATUS_FILE_IS_A_DIRECTORY, any other
// kind of file STATUS_NOT_SUPPORTED.
NTSTATUS OpenVolume(const std::string& name, std::unique_ptr<IVolumeHandle>& handle);

// The NTSTATUS nearest to a POSIX errno of a file operation.
NTSTATUS NtStatusFromErrno(int err);

} // namespace kestrune::volume
