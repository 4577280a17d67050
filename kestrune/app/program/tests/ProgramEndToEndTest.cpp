// The kestrune program run for real: offscreen, on a private bus, with a
// simulated phone and the drive's filter in front of a backing folder. It
// serves the phone's folders on the drive, refuses a second instance and
// quits cleanly on a termination signal. Every process started here (and
// every service kestrune started) is ended by its id, every mount undone.
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using namespace fsd::testing;

// The exit code of a child, or -1 when it did not end in time (it is then
// killed).
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
    int status = -1;
    if (!process::WaitFor(pid, timeout, &status)) {
        process::End(pid, 10s);
        return -1;
    }
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends a driver service kestrune left running (it is not our child) by
// the id in its pid file.
void EndService(const std::string& name) {
    auto holder = services::ServiceLockHolder(name);
    if (!holder || *holder <= 0)
        return;
    ::kill(*holder, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (services::ServiceLockHolder(name) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (services::ServiceLockHolder(name))
        ::kill(*holder, SIGKILL);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

class ProgramEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = root_.path() + "/bus.sock";
        dbus_ = process::Spawn(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus_});
        ASSERT_GT(dbus_, 0);
        ASSERT_TRUE(WaitFor([&] { return Exists(bus_); }, 10s)) << "no private bus";
        RegKey settings;
        ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
        ASSERT_EQ(settings.SetDWORD("LogWhenStartup", 1), ERROR_SUCCESS);
    }
    void TearDown() override {
        for (pid_t pid : kestrunes_)
            process::End(pid, 10s);
        for (const char* name : {"kestrunefd", "kestrunefsd"})
            if (!filter_.Pid() || services::ServiceLockHolder(name) != filter_.Pid())
                EndService(name);
        filter_.Stop();
        process::End(dbus_, 10s);
    }

    pid_t StartKestrune(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv{BinDir() + "/kestrune"};
        argv.insert(argv.end(), args.begin(), args.end());
        process::SpawnOptions options;
        options.env = {"KESTRUNE_ROOT=" + root_.path(), "QT_QPA_PLATFORM=offscreen",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_};
        const pid_t pid = process::Spawn(argv, options);
        kestrunes_.push_back(pid);
        return pid;
    }
    int Quit(pid_t pid, std::chrono::milliseconds timeout) {
        ::kill(pid, SIGTERM);
        const int code = WaitExit(pid, timeout);
        kestrunes_.erase(std::remove(kestrunes_.begin(), kestrunes_.end(), pid), kestrunes_.end());
        return code;
    }

    paths::testing::TempRoot root_;
    std::string bus_;
    pid_t dbus_ = -1;
    FsdDaemonProcess filter_;
    std::vector<pid_t> kestrunes_;
};

TEST_F(ProgramEndToEndTest, ServesThePhonesFoldersAndQuitsCleanly) {
    const std::string phone = root_.path() + "/data/phones/E2E-0001";
    ASSERT_EQ(RunShell("'" + BinDir() +
                       "/kestrune-phone' create E2E-0001 --name 'Test Phone' "
                       "--drive C: 'Phone memory' 32M >/dev/null"),
              0);
    std::filesystem::create_directories(phone + "/C/Notes");
    std::ofstream(phone + "/C/Notes/list.txt") << "shopping: milk, bread\n";
    ASSERT_EQ(RunShell("'" + BinDir() + "/kestrune-phone' attach E2E-0001 >/dev/null"), 0);

    // The drive K: as a mount would leave it: the filter in front of its
    // backing folder, the letter defined, the Drive setting naming it.
    const std::string backing = root_.MakeDir("backing");
    const std::string mount = paths::MountPoint('K');
    std::filesystem::create_directories(mount);
    std::string error;
    ASSERT_TRUE(filter_.Start(backing, mount, root_.path(), &error)) << error;
    ASSERT_TRUE(paths::DefineDosDevice(0, "K:", backing));
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetString("Drive", "K"), ERROR_SUCCESS);

    const pid_t kestrune = StartKestrune();
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    ASSERT_TRUE(WaitFor(
        [&] {
            return RunShell("ls '" + mount + "/Test Phone' >/dev/null 2>&1; ls '" + mount +
                            "/Test Phone/Phone memory' >/dev/null 2>&1; ls '" + notes +
                            "' 2>/dev/null | grep -q list.txt") == 0;
        },
        60s))
        << "the phone's folder never reached the drive";
    EXPECT_EQ(ReadFile(notes + "/list.txt"), "shopping: milk, bread\n");

    std::ofstream(notes + "/reply.txt") << "written on the drive\n";
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(phone + "/C/Notes/reply.txt") == "written on the drive\n"; }, 30s))
        << "the drive's new file never reached the phone";

    // The filter the test started was found running: kestrune started no
    // second one.
    EXPECT_EQ(services::ServiceLockHolder("kestrunefsd"), filter_.Pid());

    // A second instance ends at once with 0, the first keeps serving.
    const pid_t second = StartKestrune();
    EXPECT_EQ(WaitExit(second, 60s), 0);
    kestrunes_.pop_back();
    EXPECT_EQ(::kill(kestrune, 0), 0);

    // Quit: the drive settles (over 10 s without a request), then the
    // service stops and the program ends with 0.
    EXPECT_EQ(Quit(kestrune, 90s), 0);
    // The drive works on without the service, on its local copy.
    std::ofstream(notes + "/offline.txt") << "no service\n";
    EXPECT_EQ(ReadFile(backing + "/Test Phone/Phone memory/Notes/offline.txt"), "no service\n");

    filter_.Stop();
    EXPECT_FALSE(mounts::IsMountPoint(mount));
}

TEST_F(ProgramEndToEndTest, StartsTheFilterServiceItselfAndRegistersWithoutADisplay) {
    // No filter runs and no drive is set: kestrune starts the filter as a
    // service (which outlives it, as a driver does), finds no drive and
    // runs on until it is asked to quit.
    const pid_t kestrune = StartKestrune();
    ASSERT_TRUE(
        WaitFor([] { return services::ServiceLockHolder("kestrunefsd").has_value(); }, 30s));
    const pid_t filter = *services::ServiceLockHolder("kestrunefsd");
    EXPECT_NE(filter, kestrune);
    EXPECT_EQ(::getsid(filter), filter) << "the service runs in a session of its own";
    EXPECT_EQ(Quit(kestrune, 30s), 0);
    EXPECT_EQ(services::ServiceLockHolder("kestrunefsd"), filter);

    // Its entry stays, with the program beside kestrune.
    RegKey entry;
    ASSERT_EQ(entry.Open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\kestrunefsd"),
              ERROR_SUCCESS);
    std::string image;
    EXPECT_EQ(entry.QueryString("ImagePath", image), ERROR_SUCCESS);
    EXPECT_EQ(image, BinDir() + "/kestrunefsd");
    EndService("kestrunefsd");
    auto status = services::ReadServiceStatusFile("kestrunefsd");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->CurrentState, services::SERVICE_STOPPED);

    // The registration words need no display.
    process::SpawnOptions regOptions;
    regOptions.env = {"KESTRUNE_ROOT=" + root_.path(),
                      "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    const pid_t reg = process::Spawn({BinDir() + "/kestrune", "/RegServer"}, regOptions);
    EXPECT_EQ(WaitExit(reg, 30s), 0);
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefsd")) << "registration starts nothing";
}

} // namespace
} // namespace kestrune
