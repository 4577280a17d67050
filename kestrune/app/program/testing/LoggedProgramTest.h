#pragma once
// The real kestrune program run as ProgramProcessTest runs it, with its log
// window shown from its start (LogWhenStartup): what it writes, the log
// window's text among it, is collected for Output().
#include "kestrune/app/program/testing/ProgramProcessTest.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::program::testing {

class LoggedProgramTest : public ProgramProcessTest {
protected:
    void SetUp() override;

    // Starts kestrune with args; env adds to its environment. Its output
    // (the tray's lines and the log window's text) goes to Output().
    pid_t StartKestrune(const std::vector<std::string>& args = {},
                        const std::vector<std::string>& env = {});
    // What the kestrunes started so far have written.
    std::string Output() const;
};

} // namespace kestrune::program::testing
