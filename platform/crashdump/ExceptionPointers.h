#pragma once
// What a fatal signal hands to the crash filter, in place of the Windows
// exception record and context.
#include <csignal>
#include <ucontext.h>

namespace kestrune {

struct EXCEPTION_POINTERS {
    const siginfo_t* ExceptionRecord; // the signal and its cause
    const ucontext_t* ContextRecord;  // the registers of the thread at the fault
};

} // namespace kestrune
