#pragma once
// Texts and intervals of the tray window.
#include <cstdint>
#include <string>

#include "platform/win/WinTypes.h"

namespace kestrune::tray {

// The tip's speed line for a rate in bit/s: "\r\nSpeed: 999 bps",
// "\r\nSpeed: 999.0 kbps", "\r\nSpeed: 1.0 Mbps" (whole thousands and
// millions, so the decimal is always 0).
std::string FormatSpeedLine(DWORD bitsPerSecond);

// Seconds between periodic syncs for the SyncTime index 1 to 8; 0 (no
// periodic sync) for any other index.
std::int64_t PeriodicSyncSeconds(DWORD syncTime);

// The help page and its menu caption (settings of the build).
const char* HelpPageAddress();
const char* HelpPageCaption();

} // namespace kestrune::tray
