#pragma once
// The kestrune program after its crash-dump handler: the usage, the quit
// signals, then the process's objects for the command line and the start.
namespace kestrune::program {

// The process's exit code.
int RunKestrune(int argc, char** argv);

} // namespace kestrune::program
