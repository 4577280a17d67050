#pragma once
// A fixture for tests that run the real kestrune program as a process:
// its own KESTRUNE_ROOT, a private session bus, offscreen windows, and on
// demand a simulated phone and a drive K: served by the filter. Every
// kestrune started through it is ended by its id at the end of the test,
// and so are the driver services it started, the filter and the bus.
#include "platform/fsd/testing/FsdTestSupport.h"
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

    // A simulated phone SERIAL named "Test Phone" with one memory drive
    // ("Phone memory") and a note on it (Notes/list.txt), attached; the
    // phone's folder.
    std::string MakePhone(const std::string& serial);
    // The drive K: as a mount would leave it: the filter (filter_) in front
    // of its backing folder "backing" below the test's root, the letter
    // defined, the Drive setting naming it.
    void ServeDriveK();
    // Whether the phone's notes folder (with its list) shows on the drive
    // mounted at mount within a minute.
    static bool NotesReachTheDrive(const std::string& mount);

    paths::testing::TempRoot root_;
    std::string bus_;
    fsd::testing::FsdDaemonProcess filter_;

private:
    pid_t dbus_ = -1;
    std::vector<pid_t> kestrunes_;
};

} // namespace kestrune::program::testing
