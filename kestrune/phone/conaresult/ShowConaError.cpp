/*
 * Formats a failure text with its result code and that code's text, and hands it to the
 * asynchronous error box.
 */
#include "kestrune/phone/conaresult/ShowConaError.h"

#include "kestrune/core/status/ErrorBox.h"

#include <cstdio>

namespace kestrune {

std::string FormatConaError(const std::string& text, ConaResultCode code) {
    char hex[16];
    // Lower-case and unpadded: 0x8040000A gives 0x8040000a.
    std::snprintf(hex, sizeof hex, "0x%x", code);
    return text + "\n\nError: " + hex + "\n" + ConaResultText(code);
}

int ShowConaError(const std::string& text, ConaResultCode code) {
    ShowErrorTextAsync(FormatConaError(text, code).c_str());
    return 1; // IDOK
}

} // namespace kestrune
