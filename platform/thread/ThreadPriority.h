#pragma once
// Thread priorities. A background worker that should run only when nothing
// else wants the processor gets the idle class (SCHED_IDLE), the stand-in for
// THREAD_PRIORITY_IDLE.
namespace kestrune {

// Puts the calling thread into the idle scheduling class. False (errno set)
// when the system refuses.
bool SetCurrentThreadIdlePriority();

// Whether the calling thread runs in the idle class.
bool IsCurrentThreadIdlePriority();

} // namespace kestrune
