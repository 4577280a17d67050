/*
 * Runs kestrune processes against a private dbus-daemon under the test's root. SetUp starts the
 * bus on a socket in the root and waits for it. StartKestrune spawns the built binary with that
 * bus, the root and offscreen Qt, and records each pid so that Finish, EndKestrunes or TearDown
 * ends it. TearDown then ends the driver services, the filter and the bus, in that order.
 */
#include "kestrune/app/program/testing/ProgramProcessTest.h"

#include "platform/paths/DosDevices.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/registry/RegKey.h"
#include "platform/services/testing/EndService.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

namespace kestrune::program::testing {

using namespace std::chrono_literals;

void ProgramProcessTest::SetUp() {
    bus_ = root_.path() + "/bus.sock";
    // --nofork keeps the daemon as the spawned child, so its pid can end it; the socket file shows
    // up once the daemon listens.
    dbus_ = process::Spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_});
    ASSERT_GT(dbus_, 0);
    ASSERT_TRUE(process::testing::WaitUntil([&] { return std::filesystem::exists(bus_); }, 10s))
        << "no private bus";
}

void ProgramProcessTest::TearDown() {
    // The kestrunes end first, while the bus they use still runs.
    EndKestrunes();
    // The driver services kestrune started outlive it, as drivers do; the
    // virtual disk first: it hands its drive back and writes the image out.
    for (const char* name : {"kestrunefd", "kestrunefsd"})
        services::testing::EndService(name, filter_.Pid());
    filter_.Stop();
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
    // The caller's env entries are appended after these three.
    options.env = {"KESTRUNE_ROOT=" + root_.path(), "QT_QPA_PLATFORM=offscreen",
                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.out = std::move(out);
    options.err = std::move(err);
    const pid_t pid = process::Spawn(argv, options);
    // Every pid is kept until Finish or EndKestrunes removes it, including one that has already
    // ended.
    kestrunes_.push_back(pid);
    return pid;
}

int ProgramProcessTest::Finish(pid_t pid, std::chrono::milliseconds timeout, bool terminate) {
    if (terminate)
        ::kill(pid, SIGTERM);
    const int code = WaitExit(pid, timeout);
    // The pid leaves the list whether it ended or was killed, so TearDown does not end it again.
    kestrunes_.erase(std::remove(kestrunes_.begin(), kestrunes_.end(), pid), kestrunes_.end());
    return code;
}

int ProgramProcessTest::WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = -1;
    // When the wait times out, the child is ended with a 10 s bound and the result is -1.
    if (!process::WaitFor(pid, timeout, &status)) {
        process::End(pid, 10s);
        return -1;
    }
    if (status == -1)
        return -1;
    // For example, exit(3) gives 3, and an end by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ProgramProcessTest::MakePhone(const std::string& serial) {
    using fsd::testing::BinDir;
    using fsd::testing::RunShell;
    const std::string phone = root_.path() + "/data/phones/" + serial;
    EXPECT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' create " + serial +
                       " --name 'Test Phone' --drive C: 'Phone memory' 32M >/dev/null"),
              0);
    // Notes/list.txt is written into the phone's drive C folder before the phone is attached, so
    // the note is there from the first listing.
    std::filesystem::create_directories(phone + "/C/Notes");
    std::ofstream(phone + "/C/Notes/list.txt") << "shopping: milk, bread\n";
    EXPECT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' attach " + serial + " >/dev/null"), 0);
    return phone;
}

void ProgramProcessTest::ServeDriveK() {
    const std::string backing = root_.MakeDir("backing");
    const std::string mount = paths::MountPoint('K');
    std::filesystem::create_directories(mount);
    std::string error;
    // The filter is mounted at K's mount point with the backing folder behind it, and TearDown
    // stops it through filter_.
    ASSERT_TRUE(filter_.Start(backing, mount, root_.path(), &error)) << error;
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", backing));
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetString("Drive", "K"), ERROR_SUCCESS);
}

bool ProgramProcessTest::NotesReachTheDrive(const std::string& mount) {
    using fsd::testing::RunShell;
    const std::string phone = mount + "/Test Phone";
    const std::string notes = phone + "/Phone memory/Notes";
    return process::testing::WaitUntil(
        [&] {
            // Each try first lists the phone's folder and its memory folder so the drive serves
            // them, then looks in Notes for list.txt; the tries repeat for up to 60 s.
            return RunShell("ls '" + phone + "' >/dev/null 2>&1; ls '" + phone +
                            "/Phone memory' >/dev/null 2>&1; ls '" + notes +
                            "' 2>/dev/null | grep -q list.txt") == 0;
        },
        60s);
}

} // namespace kestrune::program::testing
