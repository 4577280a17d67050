/*
 * Formats the tip's speed line and maps the SyncTime index to seconds. It also hands out the help
 * page and its caption, taken from build macros when defined and from the defaults here otherwise.
 */
#include "kestrune/app/tray/TrayTexts.h"

#include <cstdio>

#ifndef KESTRUNE_HELP_PAGE
#define KESTRUNE_HELP_PAGE "https://kestrune.org/help"
#endif
#ifndef KESTRUNE_HELP_CAPTION
#define KESTRUNE_HELP_CAPTION "kestrune.org"
#endif

namespace kestrune::tray {

std::string FormatSpeedLine(DWORD rate) {
    char line[64];
    // The division is done on integers before the cast: 999999 gives 999 and "999.0 kbps".
    if (rate < 1000)
        std::snprintf(line, sizeof line, "\r\nSpeed: %u bps", rate);
    else if (rate < 1000000)
        std::snprintf(line, sizeof line, "\r\nSpeed: %.1f kbps", double(rate / 1000));
    else
        std::snprintf(line, sizeof line, "\r\nSpeed: %.1f Mbps", double(rate / 1000000));
    return line;
}

std::int64_t PeriodicSyncSeconds(DWORD syncTime) {
    static constexpr std::int64_t kSeconds[] = {15, 30, 45, 60, 300, 600, 1800, 3600};
    // Index 1 gives 15 s and 8 gives 3600 s; 0 and 9 or more give 0.
    return syncTime >= 1 && syncTime <= 8 ? kSeconds[syncTime - 1] : 0;
}

const char* HelpPageAddress() {
    return KESTRUNE_HELP_PAGE;
}

const char* HelpPageCaption() {
    return KESTRUNE_HELP_CAPTION;
}

} // namespace kestrune::tray
