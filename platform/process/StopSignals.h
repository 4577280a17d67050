#pragma once
// How a daemon takes a request to stop: SIGTERM, SIGINT, SIGHUP and SIGQUIT
// are blocked (in the calling thread and every thread it starts later) and
// taken when the daemon is ready for them, with sigwait or a signalfd; a
// reader that went away (SIGPIPE) is no reason to end.
#include <csignal>

namespace kestrune::process {

// Blocks the stop signals and ignores SIGPIPE; the set, for sigwait.
sigset_t BlockStopSignals();

// The same, and a close-on-exec signalfd that becomes readable when a stop
// signal arrives; -1 (errno set) when it cannot be made.
int StopSignalFd();

} // namespace kestrune::process
