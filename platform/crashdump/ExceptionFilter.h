#pragma once
// The process's top-level crash filter, in place of the Windows unhandled-
// exception filter. The filter is called on the crashing thread, from the
// handler of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP; an uncaught C++ exception ends in SIGABRT), running on an
// alternate stack so that a stack overflow of the installing thread is
// caught as well. It must therefore only do async-signal-safe work.
//
// After the filter returns the process ends by the same signal:
// EXCEPTION_EXECUTE_HANDLER ends it without the system's own crash handling
// (no core file); EXCEPTION_CONTINUE_SEARCH lets the system's handling run.
// When a second thread crashes while the filter runs, it waits for the
// first to end the process, so one crash gives one report.
#include "platform/crashdump/ExceptionPointers.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

using LPTOP_LEVEL_EXCEPTION_FILTER = LONG (*)(EXCEPTION_POINTERS* pointers);

// Makes filter the crash filter of the process and returns the previous one
// (null at first). The signal handlers are installed on the first call;
// a null filter keeps them but lets every crash take the system's path.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Gives the calling thread an alternate signal stack, so that a stack
// overflow on it still reaches the filter. The installing thread gets one
// by itself.
bool PrepareThreadForCrashFilter();

} // namespace kestrune
