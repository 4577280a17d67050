// An operation the drive reported failed because the engine was silent past
// the daemon's bound (here stopped with SIGSTOP) never happens later: the
// engine drops a request it had not begun when the daemon gave up on it, and
// one it had begun says in the log that it completed after its caller was
// told it failed.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "platform/fsd/testing/FsdTestSupport.h"

namespace kestrune::testing {
namespace {

using fsd::testing::ShellJob;

class GivenUpTest : public DriveTableTest {
protected:
    GivenUpTest() { daemonArgs_ = {"--silence-ms", "2000"}; }
};

// The engine program stopped until the end of the scope (or Continue).
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
    ~Stopped() { Continue(); }
    bool Ok() const { return stopped_; }
    void Continue() {
        if (stopped_) {
            ::kill(pid_, SIGCONT);
            stopped_ = false;
        }
    }

private:
    pid_t pid_;
    bool stopped_ = false;
};

// With the engine idle and waiting for the daemon's next request, it is
// stopped; command, handed to it, fails once the daemon's bound passed.
// Continued, the engine serves again.
TableStep FailsWhileTheEngineIsStopped(std::string command) {
    return [command](DriveTableTest& t) {
        // The last request's answer reaches the daemon before the engine asks
        // for the next one: let it ask first.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Stopped engine(t.EngineProgramPid());
        ASSERT_TRUE(engine.Ok());
        std::string errors;
        EXPECT_NE(t.Shell(command, &errors), 0) << command;
        EXPECT_NE(errors.find("timed out"), std::string::npos) << command << "\n" << errors;
        engine.Continue();
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
    };
}

// The engine is stopped while it deletes a.txt on the phone (the phone's
// delete stalls), past the daemon's bound: rm fails, and the delete the
// engine had begun completes when it goes on.
TableStep StoppedWhileTheEngineDeletes() {
    return [](DriveTableTest& t) {
        t.SetFaults("stall CONADeleteFile seconds=5\n");
        ShellJob rm("exec rm \"" + t.MountRoot(DriveTableTest::kSerialP) + "/a.txt\"");
        ASSERT_TRUE(t.WaitForStall("CONADeleteFile"));
        Stopped engine(t.EngineProgramPid());
        ASSERT_TRUE(engine.Ok());
        const int exit = rm.Wait(std::chrono::seconds(30));
        EXPECT_NE(exit, -1) << "rm waited past the bound";
        EXPECT_NE(exit, 0);
        engine.Continue();
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        t.SetFaults("");
    };
}

TEST_F(GivenUpTest, WhatTheCallerWasToldFailedNeverHappensLater) {
    DriveCase c;
    c.name = "GivenUp";
    c.phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}};
    c.settings = {{"LogWhenStartup", 1}};
    const TableStep startProgram = [](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
    };
    c.steps = {startProgram, FailsWhileTheEngineIsStopped("rm \"$M/b.txt\""),
               // (The folder's listing stands: the new name is answered by
               // the daemon, and the create itself goes up.)
               kestrune::testing::Sh("ls \"$M\" >/dev/null"),
               FailsWhileTheEngineIsStopped("printf new > \"$M/c.txt\""),
               StoppedWhileTheEngineDeletes()};
    c.both = {{"b.txt", "beta"}};
    c.check = [](DriveTableTest& t) {
        const std::string log = t.EngineProgramOutput();
        const std::string memory = "\\P\\Phone memory\\";
        const std::string lines[] = {
            "REQUEST: Dropped Delete of " + memory + "b.txt: its caller was told it failed.",
            "REQUEST: Dropped Creation of " + memory + "c.txt: its caller was told it failed.",
            "REQUEST: Delete of " + memory + "a.txt completed after its caller was told it failed.",
        };
        for (const std::string& line : lines) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
    };
    RunCase(c);
}

} // namespace
} // namespace kestrune::testing
