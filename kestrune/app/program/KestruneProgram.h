#pragma once
// The kestrune program after its crash-dump handler: builds the process's
// objects for the command line and runs the start-up.
namespace kestrune::program {

// The process's exit code.
int RunKestrune(int argc, char** argv);

} // namespace kestrune::program
