#pragma once
// GUID strings that name a new phone's mirror tree.
#include <string>

#include "platform/win/WinTypes.h"

namespace kestrune {

// A new GUID as "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}" (38 characters, the
// third group in lower case). FALSE, out unchanged, when no GUID could be
// made.
BOOL CreateGuidString(std::string& out);

} // namespace kestrune
