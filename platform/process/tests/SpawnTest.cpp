/*
 * Checks Spawn, RunProgram, End and WaitFor by starting real system programs and looking at what
 * they print or how they end. Several children report on themselves by reading their own
 * /proc/self entries, so the test sees the child's state rather than the parent's. Tests that
 * change this process's signal handling or environment put it back right after the run and before
 * any assertion, since a failed ASSERT returns from the test at once.
 */
#include "platform/process/Spawn.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::process;

namespace {

// Captures both outputs and bounds each run at 30 seconds, so a child that hangs fails its test
// instead of stalling the suite.
RunOptions Captured() {
    RunOptions o;
    o.captureOut = true;
    o.captureErr = true;
    o.timeout = std::chrono::seconds(30);
    return o;
}

// The value of "Name:\t..." in a /proc status listing.
std::string StatusField(const std::string& status, const std::string& name) {
    std::istringstream in(status);
    std::string line;
    // rfind at position 0 tests for the prefix "Name:"; the value starts at the first character
    // past it that is no space or tab, so "SigIgn:\t0000000000000000" gives "0000000000000000",
    // and an absent field gives an empty string.
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

} // namespace

TEST(Spawn, EveryArgumentReachesTheProgramAsItStandsWithoutAShell) {
    // printf reuses "%s|" for each of the six arguments after it, so each arrives whole between
    // bars and the empty last one gives the final "||"; a shell would have split, expanded or run
    // them.
    const RunResult r =
        RunProgram({"/usr/bin/printf", "%s|", "a b", "$(id)", "'q'", "x;y", "*", ""}, Captured());
    ASSERT_TRUE(r.started) << std::strerror(r.error);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "a b|$(id)|'q'|x;y|*||");
}

TEST(Spawn, TheChildGetsNoDescriptorButTheStandardOnesAndTheKeptOne) {
    paths::testing::TempRoot root;
    const std::string file = root.path() + "/held";
    std::ofstream(file) << "x";
    const int leaked = ::open(file.c_str(), O_RDONLY); // no close-on-exec on purpose
    ASSERT_GE(leaked, 3);
    const std::string name = "/proc/self/fd/" + std::to_string(leaked);

    // readlink runs in the child, so /proc/self names the child: a non-zero exit means the
    // descriptor was not open there.
    RunResult r = RunProgram({"/bin/readlink", name}, Captured());
    EXPECT_NE(r.exitCode, 0) << "descriptor " << leaked << " reached the child: " << r.out;

    RunOptions keep = Captured();
    // keepFd puts the same open file at descriptor 3 in the child, where readlink now finds its
    // path.
    keep.spawn.keepFd = leaked;
    r = RunProgram({"/bin/readlink", "/proc/self/fd/3"}, keep);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, file + "\n");
    ::close(leaked);
}

TEST(Spawn, SignalsStartAtTheirDefaultsAndUnblocked) {
    struct sigaction ignore {
    }, oldAction{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, &oldAction);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    // Runs while SIGUSR1 is ignored and SIGUSR2 is blocked in this thread; cat reports the
    // dispositions and mask of its own process.
    const RunResult r = RunProgram({"/bin/cat", "/proc/self/status"}, Captured());

    ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    ::sigaction(SIGUSR1, &oldAction, nullptr);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(StatusField(r.out, "SigIgn"), "0000000000000000");
    EXPECT_EQ(StatusField(r.out, "SigBlk"), "0000000000000000");
}

TEST(Spawn, EnvironmentEntriesAreSetOverThisProcesssOwn) {
    ::setenv("KESTRUNE_SPAWN_A", "old", 1);
    RunOptions o = Captured();
    o.spawn.env = {"KESTRUNE_SPAWN_A=new", "KESTRUNE_SPAWN_B=b c"};
    const RunResult r = RunProgram({"/usr/bin/env"}, o);
    ::unsetenv("KESTRUNE_SPAWN_A");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("\nKESTRUNE_SPAWN_A=new\n"), std::string::npos);
    EXPECT_EQ(r.out.find("KESTRUNE_SPAWN_A=old"), std::string::npos);
    EXPECT_NE(r.out.find("\nKESTRUNE_SPAWN_B=b c\n"), std::string::npos);
    EXPECT_NE(r.out.find("PATH="), std::string::npos);
}

TEST(Spawn, AProgramThatCannotRunIsAFailedStart) {
    paths::testing::TempRoot root;
    const std::string plain = root.path() + "/plain", garbage = root.path() + "/garbage";
    std::ofstream(plain) << "text";
    // The test expects this file to fail with ENOEXEC although it has the execute bit; plain has
    // no execute bit, hence EACCES.
    std::ofstream(garbage) << std::string("\x01\x02\x03\x04", 4);
    ::chmod(plain.c_str(), 0600);
    ::chmod(garbage.c_str(), 0700);
    struct Case {
        std::vector<std::string> argv;
        bool search;
        int error;
    } cases[] = {
        {{"/nonexistent/program"}, false, ENOENT},
        {{"kestrune-no-such-program"}, true, ENOENT},
        {{plain}, false, EACCES},
        {{garbage}, false, ENOEXEC},
        {{}, false, EINVAL},
    };
    for (const Case& c : cases) {
        SpawnOptions o;
        o.searchPath = c.search;
        errno = 0;
        // Each case is checked both ways: Spawn returns -1 with errno, and RunProgram reports
        // started false, that errno and exit code -1; errno is cleared first so an old value
        // cannot match.
        EXPECT_EQ(Spawn(c.argv, o), -1);
        EXPECT_EQ(errno, c.error) << (c.argv.empty() ? "(empty)" : c.argv[0]);
        RunOptions r;
        r.spawn = o;
        const RunResult run = RunProgram(c.argv, r);
        EXPECT_FALSE(run.started);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.exitCode, -1);
    }
    RunOptions r = Captured();
    r.spawn.searchPath = true;
    EXPECT_EQ(RunProgram({"printf", "found"}, r).out, "found");
}

TEST(Spawn, OutputsGoWhereTheyAreSent) {
    paths::testing::TempRoot root;
    const std::string log = root.path() + "/out.log";
    // The existing line shows that AppendTo appends instead of truncating; with input from the
    // null device, cat ends at once.
    std::ofstream(log) << "before\n";
    RunOptions o;
    o.spawn.in = Stream::Null();
    o.spawn.out = Stream::AppendTo(log);
    o.spawn.err = Stream::SameAsStdout();
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "cat; echo out; echo err >&2"}, o).exitCode, 0);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_EQ(text.str(), "before\nout\nerr\n");

    RunOptions both = Captured();
    both.errToOut = true;
    RunResult r = RunProgram({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, both);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out\nerr\n");
    r = RunProgram({"/bin/sh", "-c", "echo out; echo err >&2"}, Captured());
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Spawn, ANewSessionIsLedByTheChild) {
    RunOptions o = Captured();
    o.spawn.newSession = true;
    const RunResult r = RunProgram({"/bin/cat", "/proc/self/stat"}, o);
    ASSERT_EQ(r.exitCode, 0);
    // pid (comm) state ppid pgrp session
    std::istringstream fields(r.out.substr(r.out.rfind(')') + 2));
    // The name in parentheses may hold spaces, so fields are read after the last ")"; a session
    // leader's session id equals its own pid, the first field.
    std::string state, ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(session, r.out.substr(0, r.out.find(' ')));
}

TEST(Spawn, RunEndsAProgramThatOutlivesItsTimeOut) {
    RunOptions o = Captured();
    o.timeout = std::chrono::milliseconds(100);
    const RunResult r = RunProgram({"/bin/sleep", "30"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
}

TEST(Spawn, EndUsesSigkillWhenSigtermIsIgnored) {
    const pid_t polite = Spawn({"/bin/sleep", "30"});
    ASSERT_GT(polite, 0);
    int status = 0;
    EXPECT_TRUE(End(polite, std::chrono::seconds(10), &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

    // It says when its trap is set.
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    SpawnOptions o;
    o.out = Stream::ToFd(ready[1]);
    const pid_t stubborn = Spawn({"/bin/sh", "-c", "trap '' TERM; echo; exec sleep 30"}, o);
    ::close(ready[1]);
    ASSERT_GT(stubborn, 0);
    pollfd p{ready[0], POLLIN, 0};
    // Waits for the echoed newline so SIGTERM is sent only after the trap is set; the ignored
    // disposition stays across exec into sleep.
    EXPECT_EQ(::poll(&p, 1, 20000), 1);
    ::close(ready[0]);
    EXPECT_FALSE(End(stubborn, std::chrono::milliseconds(200), &status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(Spawn, TheChildGetsItsSignalWhenTheStartingThreadEnds) {
    pid_t pid = -1;
    std::thread([&] {
        SpawnOptions o;
        o.parentDeathSignal = SIGTERM;
        pid = Spawn({"/bin/sleep", "30"}, o);
    }).join();
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool ended = WaitFor(pid, std::chrono::seconds(20), &status);
    if (!ended)
        End(pid, std::chrono::seconds(1));
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}
