#pragma once
// The single-instance guard of kestrune: an exclusive lock on the file
// "__FileDeviceDriverSem__" in the runtime folder. The kernel frees it when
// the process ends, also after a crash.
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

inline constexpr const char* DRIVER_SEMAPHORE_NAME = "__FileDeviceDriverSem__";

// TRUE when this process holds the guard (also when it already did); FALSE
// while another process holds it.
BOOL AcquireDriverSemaphore();

// Gives the guard up; TRUE, also when it was not held. Only the exit path
// calls it: the guard stays taken while the file-system service is stopped
// and restarted, so no second instance can start in between.
BOOL ReleaseDriverSemaphore();

std::string DriverSemaphorePath();

} // namespace kestrune
