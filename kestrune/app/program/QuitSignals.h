#pragma once
// SIGTERM, SIGINT and SIGHUP end kestrune's message loop as the tray's
// exit does: the loop returns and the exit steps run on the main thread.
namespace kestrune::program {

// Takes the signals from now on; one that arrives before the loop runs
// ends it as soon as it starts.
void CatchQuitSignals();
// Call once the application object exists, before the loop runs.
void QuitLoopOnSignals();

} // namespace kestrune::program
