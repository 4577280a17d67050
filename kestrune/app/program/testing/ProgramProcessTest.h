#pragma once
// A fixture for tests that run the real kestrune program as a process:
// its own KESTRUNE_ROOT, a private session bus, offscreen windows. Every
// kestrune started through it is ended by its id at the end of the test,
// and so is the bus.
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::program::testing {

class ProgramProcessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts kestrune with args; env adds to its environment. What it
    // writes goes where out and err say.
    pid_t StartKestrune(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        process::Stream out, process::Stream err);
    // Waits up to timeout for a kestrune to end (after a SIGTERM when
    // terminate is set): its exit code, 128 + signal, or -1 when it did
    // not end in time (it is then killed).
    int Finish(pid_t pid, std::chrono::milliseconds timeout, bool terminate);
    // Ends every kestrune still running (TearDown does it too, before it
    // ends the bus).
    void EndKestrunes();
    // Ends the private bus under whatever still runs on it, as a desktop
    // session's bus ends.
    void EndBus();

    // The exit code of a child as Finish gives it.
    static int WaitExit(pid_t pid, std::chrono::milliseconds timeout);

    paths::testing::TempRoot root_;
    std::string bus_;

private:
    pid_t dbus_ = -1;
    std::vector<pid_t> kestrunes_;
};

} // namespace kestrune::program::testing
