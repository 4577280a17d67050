#pragma once
// The error box of a failed connectivity call. The box goes to the
// process's error-box sink on a thread of its own, so a failure reported
// from a notification or a copying thread never blocks that thread (nor a
// paused drive behind it).
#include "kestrune/phone/conaresult/ConaResultCode.h"

#include <string>

namespace kestrune {

// "text\n\nError: 0x<code in lower-case hex>\n<the code's text>".
std::string FormatConaError(const std::string& text, ConaResultCode code);

// Shows the formatted text in a topmost error box captioned with the
// product name and returns IDOK (1) at once.
int ShowConaError(const std::string& text, ConaResultCode code);

} // namespace kestrune
