/*
 * Puts the calling thread into Linux's SCHED_IDLE class, or checks whether it is there, through
 * pthreads on pthread_self.
 */
#include "platform/thread/ThreadPriority.h"

#include <pthread.h>
#include <sched.h>

namespace kestrune {

bool SetCurrentThreadIdlePriority() {
    sched_param param{};
    // SCHED_IDLE takes no static priority, so the value must be 0 or the call fails.
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

bool IsCurrentThreadIdlePriority() {
    int policy = 0;
    sched_param param{};
    return pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_IDLE;
}

} // namespace kestrune
