#pragma once
// Reads the version block of a program or library file, in place of the
// Windows version-information API. The block is the one embedded at build
// time (see VersionBlock.h); files without one report
// ERROR_RESOURCE_TYPE_NOT_FOUND through GetLastError.
#include "platform/version/VersionBlock.h"

#include <string>

namespace kestrune {

// The number of bytes GetFileVersionInfo needs for path's block; 0 when the
// file has none or cannot be read (GetLastError tells why). *handle is set
// to 0 as on Windows.
DWORD GetFileVersionInfoSize(const std::string& path, DWORD* handle);

// Copies path's block into data (size bytes, at least the size above).
BOOL GetFileVersionInfo(const std::string& path, DWORD handle, DWORD size, void* data);

} // namespace kestrune
