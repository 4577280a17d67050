#pragma once
// Maps the NT object names a Windows program opens volumes by to POSIX paths.
#include "platform/win/NtStatus.h"

#include <string>

namespace kestrune::volume {

// "\??\C:\data\drive.img", "\DosDevices\C:\data\drive.img" and
// "\GLOBAL??\C:\data\drive.img" give "/data/drive.img": the rest after the
// prefix is a local path, mapped through the drive-letter table (C: is the
// root of the host's tree). A rest that is already a POSIX path
// ("\??\/srv/drive.img") keeps that path. A letter that is not defined, a
// device namespace ("\Device\...") or a name without prefix gives
// STATUS_OBJECT_PATH_NOT_FOUND; an empty name, a NUL, or a "." or ".."
// component STATUS_OBJECT_NAME_INVALID.
NTSTATUS NtNameToPosixPath(const std::string& ntName, std::string& posixPath);

} // namespace kestrune::volume
