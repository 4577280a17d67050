#pragma once
// The file a loaded module came from, in place of GetModuleFileNameW.
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

// module is a handle from dlopen, or null for the program itself. Returns
// the module's full path, or an empty text when the handle is not known.
std::string GetModuleFileName(HMODULE module);

// The handle of the module that holds address (for "this library"); null
// when no module does.
HMODULE GetModuleHandleFromAddress(const void* address);

} // namespace kestrune
