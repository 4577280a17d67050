#include "kestrune/app/program/testing/ProgramProcessTest.h"

#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/process/testing/WaitUntil.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>

namespace kestrune::program::testing {

using namespace std::chrono_literals;

void ProgramProcessTest::SetUp() {
    bus_ = root_.path() + "/bus.sock";
    dbus_ = process::Spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_});
    ASSERT_GT(dbus_, 0);
    ASSERT_TRUE(process::testing::WaitUntil([&] { return std::filesystem::exists(bus_); }, 10s))
        << "no private bus";
}

void ProgramProcessTest::TearDown() {
    EndKestrunes();
    EndBus();
}

void ProgramProcessTest::EndBus() {
    process::End(dbus_, 10s);
    dbus_ = -1;
}

void ProgramProcessTest::EndKestrunes() {
    for (pid_t pid : kestrunes_)
        process::End(pid, 10s);
    kestrunes_.clear();
}

pid_t ProgramProcessTest::StartKestrune(const std::vector<std::string>& args,
                                        const std::vector<std::string>& env, process::Stream out,
                                        process::Stream err) {
    std::vector<std::string> argv{fsd::testing::BinDir() + "/kestrune"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::SpawnOptions options;
    options.env = {"KESTRUNE_ROOT=" + root_.path(), "QT_QPA_PLATFORM=offscreen",
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.out = std::move(out);
    options.err = std::move(err);
    const pid_t pid = process::Spawn(argv, options);
    kestrunes_.push_back(pid);
    return pid;
}

int ProgramProcessTest::Finish(pid_t pid, std::chrono::milliseconds timeout, bool terminate) {
    if (terminate)
        ::kill(pid, SIGTERM);
    const int code = WaitExit(pid, timeout);
    kestrunes_.erase(std::remove(kestrunes_.begin(), kestrunes_.end(), pid), kestrunes_.end());
    return code;
}

int ProgramProcessTest::WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = -1;
    if (!process::WaitFor(pid, timeout, &status)) {
        process::End(pid, 10s);
        return -1;
    }
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace kestrune::program::testing
