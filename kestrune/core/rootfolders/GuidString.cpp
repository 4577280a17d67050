/*
 * Formats a new GUID from NewGuid as a braced string that names a phone's mirror tree.
 */
#include "kestrune/core/rootfolders/GuidString.h"

#include <cstdio>

#include "platform/win/Guid.h"

namespace kestrune {

BOOL CreateGuidString(std::string& out) {
    const GUID g = NewGuid();
    // A GUID equal to a value-initialized one is taken as failure.
    if (g == GUID{}) {
        return FALSE;
    }
    char text[64];
    // Data3 alone uses %04x, so only the third group is lower case; 38 characters fit the buffer.
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    out = text;
    return TRUE;
}

} // namespace kestrune
