#pragma once
// The message box shown after a crash. It never comes from inside the
// crashed process: a small helper program, started in a separate short
// process, shows it while the crashed thread waits for it to close. When
// the helper cannot be started, the text goes to standard error.
#include "platform/win/WinTypes.h"

namespace kestrune {

constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;

namespace crashdump {

// The helper program's file name; it lives beside the programs.
constexpr const char* kCrashBoxProgram = "kestrune-crashbox";

// Remembers the helper to start. Call outside any signal handler; a path
// that is not an executable file leaves the box on standard error.
bool PrepareCrashBox(const char* helperPath);

// Shows text with caption through the helper and waits until it ends.
// Async-signal-safe.
void ShowCrashBox(const char* text, const char* caption, UINT flags);

} // namespace crashdump
} // namespace kestrune
