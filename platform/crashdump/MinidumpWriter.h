#pragma once
// Writes a minidump (MDMP) of the calling process: system information, the
// exception, the crashing thread's registers and stack, the loaded modules
// with their build ids, the memory list, the process id and the process's
// maps, status, command line and auxiliary vector. The dump is written with
// pwrite only; nothing is allocated and no lock is taken, so it may run in a
// fatal-signal handler.
#include "platform/crashdump/ExceptionPointers.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;                        // the thread that raised the exception
    EXCEPTION_POINTERS* ExceptionPointers; // its signal and registers
    BOOL ClientPointers;                   // must be FALSE: pointers are our own
};

constexpr DWORD MiniDumpNormal = 0;

// Writes the dump into the open file, from offset 0. Returns TRUE on
// success; on failure FALSE with *error set to the errno of the failed call.
BOOL MiniDumpWriteDump(int file, DWORD dumpType, const MINIDUMP_EXCEPTION_INFORMATION* exception,
                       int* error);

namespace minidump {
// How much of the crashing thread's stack, from its stack pointer towards its
// base, the dump holds.
constexpr unsigned kMaxStackBytes = 256 * 1024;
// Bytes below the stack pointer that are kept as well (the x86-64 red zone).
constexpr unsigned kRedZoneBytes = 128;
} // namespace minidump

} // namespace kestrune
