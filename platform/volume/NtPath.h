#pragma once
// Maps the NT object names a Windows program opens volumes by to POSIX paths.
#include "win/NtStatus.h"

#include <string>

namespace kestrune::volume {

// "\??\C:\data\drive.img" and "\DosDevices\C:\data\drive.img" give
// "/data/drive.img": the system drive C: is the root of the host's tree, and
// backslashes become slashes. A name whose remainder after the prefix is
// already a POSIX path ("\??\/srv/drive.img") keeps that path. Any other
// drive letter, device namespace or relative name gives
// STATUS_OBJECT_PATH_NOT_FOUND; an empty or NUL-carrying name
// STATUS_OBJECT_NAME_INVALID.
NTSTATUS NtNameToPosixPath(const std::string& ntName, std::string& posixPath);

} // namespace kestrune::volume
