#pragma once
// SIGTERM, SIGINT and SIGHUP quit kestrune. The first takes the program's
// exit path (the tray's exit steps, the wait for an idle drive, the stop of
// the service) with a bound: the wait for an idle drive ends at most
// IdleWait after the signal, and the process ends at the latest Total
// after it, whatever still runs then. A second signal ends the process at
// once. Without a signal nothing here limits a quit (the GUI's exit waits
// until the drive is idle or the user closes the shutdown dialog).
#include <chrono>
#include <functional>

namespace kestrune::program {

struct QuitBound {
    std::chrono::milliseconds IdleWait;
    std::chrono::milliseconds Total;
};

// 20 s for the wait and 30 s in all. KESTRUNE_QUIT_TIMEOUT_MS sets the
// total; the wait then leaves 10 s of it to the stop, or half of it when
// the total is shorter than 20 s.
QuitBound SignalQuitBound();

// Takes the signals from now on; call first thing. A signal that arrives
// before QuitOnSignals is held for it.
void CatchQuitSignals();
// Once the application exists: each first signal runs onQuit on the GUI
// thread (at once when one arrived already).
void QuitOnSignals(std::function<void()> onQuit);
// Whether a quit signal arrived.
bool QuitSignalled();
// Whether a signal's wait for an idle drive is over (false without one).
bool SignalIdleWaitOver();

} // namespace kestrune::program
