#pragma once
// SIGTERM, SIGINT and SIGHUP end kestrune's message loop as the tray's
// exit does: the loop returns and the exit steps run on the main thread.
namespace kestrune::program {

// Call once the application object exists, before the loop runs.
void QuitLoopOnSignals();

} // namespace kestrune::program
