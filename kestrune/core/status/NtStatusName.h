#pragma once
// Symbolic names of NTSTATUS values for log lines.
#include "platform/win/WinTypes.h"

namespace kestrune {

// The ntstatus.h name of status ("STATUS_NO_MEMORY"), or "STATUS_UNKNOWN".
// The names cover facilities 0 to 4, terminal server (0xA) and ACPI (0x14).
const char* GetNtStatusName(NTSTATUS status);

} // namespace kestrune
