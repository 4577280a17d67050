/*
 * Blocks SIGTERM, SIGINT, SIGHUP and SIGQUIT in the calling thread and ignores SIGPIPE;
 * StopSignalFd then makes a signalfd on that same set, which it can only read because the signals
 * stay blocked.
 */
#include "platform/process/StopSignals.h"

#include <initializer_list>
#include <pthread.h>
#include <sys/signalfd.h>

namespace kestrune::process {

sigset_t BlockStopSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return stop;
}

int StopSignalFd() {
    const sigset_t stop = BlockStopSignals();
    return ::signalfd(-1, &stop, SFD_CLOEXEC);
}

} // namespace kestrune::process
