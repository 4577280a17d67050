#pragma once
// The file-name encoding of the drive, sent to its driver.
#include "platform/win/WinTypes.h"

#include <functional>
#include <string>

namespace kestrune {

// Sends the encoding's short code ("utf8", "cp1250", "iso8859-15", ...) to
// the driver as its 32-byte zero-filled name with the length in bytes. TRUE
// when the driver took it. A name that is not plain ASCII or longer than 31
// bytes is refused (never cut), as is a driver that does not answer.
// socketPath: the driver's control socket (the runtime folder's by default).
BOOL SetDriveEncoding(const std::string& name, const std::string& socketPath = {});

// Reads the LockRefresh setting (milliseconds) of the settings store: the
// reader the program gives the driver link.
std::function<bool(DWORD&)> LockRefreshFromSettings();

} // namespace kestrune
