// The kestrune program run for real: offscreen, on a private bus, with a
// simulated phone. It mounts its own drive image, serves the phone's folders
// on the drive, its log window gets the start-up lines, it refuses a second
// instance, and a termination signal ends it within its bound even while a
// client keeps the drive busy (a second signal at once), and a quit after
// the session bus went away still ends it with 0. Its periodic sync brings
// a change made on the phone alone to the drive. Every process
// started here (and every service kestrune started) is ended by its id,
// every mount undone.
#include "kestrune/app/program/testing/LoggedProgramTest.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/process/testing/WaitUntil.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"
#include "platform/services/testing/EndService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using process::testing::WaitUntil;
using namespace std::chrono_literals;
using namespace fsd::testing;

class ProgramEndToEndTest : public program::testing::LoggedProgramTest {
protected:
    bool OutputHas(const std::string& text) const {
        return Output().find(text) != std::string::npos;
    }
    int Quit(pid_t pid, std::chrono::milliseconds timeout) { return Finish(pid, timeout, true); }

    // The session bus ends under the running kestrune, which runs on; then
    // a signal quits it. Its exit code: past its quit bound it ends itself
    // with 1. What it started as children has ended with it (but the driver
    // services), and it left no mount below the test's root but what the
    // test made (expectMounts).
    int QuitAfterTheBusWentAway(pid_t kestrune, const std::vector<std::string>& expectMounts) {
        EndBus();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(::kill(kestrune, 0), 0) << "the bus took the program with it\n" << Output();
        const std::vector<pid_t> children = ChildrenOf(kestrune);
        const auto signalled = std::chrono::steady_clock::now();
        const int code = Quit(kestrune, kQuitBound + 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, kQuitBound);
        // The driver services it started outlive it, as drivers do.
        for (pid_t child : children) {
            if (child == services::ServiceLockHolder("kestrunefsd") ||
                child == services::ServiceLockHolder("kestrunefd"))
                continue;
            EXPECT_NE(::kill(child, 0), 0)
                << "process " << child << " outlived kestrune: "
                << ReadFile("/proc/" + std::to_string(child) + "/cmdline");
        }
        EXPECT_EQ(MountsBelow(root_.path()), expectMounts);
        return code;
    }
    static std::vector<pid_t> ChildrenOf(pid_t parent) {
        std::vector<pid_t> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            // "pid (comm) state ppid ...": the command may hold blanks.
            const std::string stat = ReadFile(entry.path().string() + "/stat");
            const auto close = stat.rfind(')');
            int ppid = 0;
            char state = 0;
            if (close != std::string::npos &&
                std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
                ppid == parent)
                found.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return found;
    }
    static std::vector<std::string> MountsBelow(const std::string& folder) {
        std::vector<std::string> found;
        for (const std::string& m : mounts::MountPoints())
            if (m.rfind(folder + "/", 0) == 0)
                found.push_back(m);
        return found;
    }
    static constexpr std::chrono::milliseconds kQuitBound{9000};
    const std::string quitBoundEnv_ =
        "KESTRUNE_QUIT_TIMEOUT_MS=" + std::to_string(kQuitBound.count());
};

TEST_F(ProgramEndToEndTest, ServesThePhonesFoldersAndQuitsCleanly) {
    const std::string phone = MakePhone("E2E-0001");

    const std::string mount = paths::MountPoint('K');
    const std::string backing = root_.path() + "/backing";
    ASSERT_NO_FATAL_FAILURE(ServeDriveK());

    const pid_t kestrune = StartKestrune();
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    ASSERT_TRUE(NotesReachTheDrive(mount)) << "the phone's folder never reached the drive";
    EXPECT_EQ(ReadFile(notes + "/list.txt"), "shopping: milk, bread\n");
    // The log window got the start-up lines (a terminal sees its text), and
    // the tray, which the offscreen desktop lacks, says so once.
    EXPECT_TRUE(OutputHas("SYSTEM: Kestrune is starting...")) << Output();
    EXPECT_TRUE(OutputHas("SYSTEM: The desktop shows no system tray"));
    EXPECT_TRUE(OutputHas("kestrune: Kestrune Vardemi - Test Phone"));

    std::ofstream(notes + "/reply.txt") << "written on the drive\n";
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFile(phone + "/C/Notes/reply.txt") == "written on the drive\n"; }, 30s))
        << "the drive's new file never reached the phone";

    // The filter the test started was found running: kestrune started no
    // second one.
    EXPECT_EQ(services::ServiceLockHolder("kestrunefsd"), filter_.Pid());

    // A second instance ends at once with 0, the first keeps serving.
    const pid_t second = StartKestrune();
    EXPECT_EQ(Finish(second, 60s, false), 0);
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

// With the shortest periodic sync set (15 s), a change made on the phone
// alone, a new file and an edited one, reaches the drive within the interval
// and a margin while nothing touches the drive: the log shows the sync
// copying both from the phone, and the drive then holds them byte for byte.
TEST_F(ProgramEndToEndTest, ThePeriodicSyncBringsThePhonesChangesToTheDrive) {
    const std::string phone = MakePhone("E2E-0005");
    const std::string phoneNotes = phone + "/C/Notes";
    // The note is a minute old, so its edit below is newer by any clock.
    std::filesystem::last_write_time(phoneNotes + "/list.txt",
                                     std::filesystem::file_time_type::clock::now() - 60s);
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetDWORD("SyncTime", 1), ERROR_SUCCESS); // every 15 s
    const std::string mount = paths::MountPoint('K');
    ASSERT_NO_FATAL_FAILURE(ServeDriveK());
    const pid_t kestrune = StartKestrune();
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    ASSERT_TRUE(NotesReachTheDrive(mount)) << Output();
    ASSERT_EQ(ReadFile(notes + "/list.txt"), "shopping: milk, bread\n");
    // What the log says from here on; its line on the first copy is out first.
    std::size_t before = 0;
    const auto logged = [&](const std::string& line) {
        return Output().find(line, before) != std::string::npos;
    };
    const auto copied = [&](const std::string& name) {
        return logged("SYNC: Copied file K:\\Test Phone\\Phone memory\\Notes\\" + name +
                      " from Test Phone");
    };
    ASSERT_TRUE(WaitUntil([&] { return copied("list.txt"); }, 10s)) << Output();
    before = Output().size();

    // The phone changes: each file is written beside the phone and moved in
    // whole, as a phone's own write would show to a reader.
    std::string photo(300 * 1024, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
    const std::string edited = "shopping: milk, bread, eggs, coffee beans\n";
    const auto putOnPhone = [&](const std::string& name, const std::string& bytes) {
        const std::string staged = root_.path() + "/staged-" + name;
        std::ofstream(staged, std::ios::binary) << bytes;
        std::filesystem::rename(staged, phoneNotes + "/" + name);
    };
    putOnPhone("photo.jpg", photo);
    putOnPhone("list.txt", edited);

    // Nothing looks at the drive until the log shows the sync done: the
    // whole drive refreshed from its root, both files copied from the phone.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return logged("SYNC: Refreshed directory \\ (") && copied("photo.jpg") &&
                   copied("list.txt");
        },
        15s + 20s))
        << "no periodic sync brought the phone's changes\n"
        << Output().substr(before);
    EXPECT_EQ(ReadFile(notes + "/photo.jpg"), photo);
    EXPECT_EQ(ReadFile(notes + "/list.txt"), edited);

    EXPECT_EQ(Quit(kestrune, 90s), 0) << Output();
}

TEST_F(ProgramEndToEndTest, StartsTheFilterServiceItselfAndRegistersWithoutADisplay) {
    // No filter runs and no drive is set: kestrune starts the filter as a
    // service (which outlives it, as a driver does), finds no drive (the
    // add-drive dialog waits for a user) and runs on until it is asked to
    // quit.
    const pid_t kestrune = StartKestrune();
    ASSERT_TRUE(
        WaitUntil([] { return services::ServiceLockHolder("kestrunefsd").has_value(); }, 30s));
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
    services::testing::EndService("kestrunefsd");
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

// The whole program as a user has it: "kestrune -CreateImage" makes the
// drive image, the full start mounts it itself and serves the phone on it;
// a termination signal while a client keeps writing on the drive ends the
// program within its bound; the drive stays usable (the driver services
// outlive kestrune) and, once they are stopped, the image is clean and
// holds what was written.
TEST_F(ProgramEndToEndTest, MountsItsOwnDriveAndQuitsWithinTheBoundWhileTheDriveIsBusy) {
    const std::string phone = MakePhone("E2E-0002");
    const std::string image = root_.path() + "/data/drive.img";
    RegKey machine;
    ASSERT_EQ(machine.Create(HKEY_LOCAL_MACHINE, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
    ASSERT_EQ(machine.SetDWORD("ImageSize", 0), ERROR_SUCCESS); // 100 Mb
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile"), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetString("Image", image), ERROR_SUCCESS);
    const pid_t create = StartKestrune({"-CreateImage"});
    ASSERT_EQ(Finish(create, 120s, false), 0) << Output();
    ASSERT_EQ(RunShell("e2fsck -fn '" + image + "' >/dev/null 2>&1"), 0);

    ASSERT_EQ(settings.SetString("Drive", "K"), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
    const auto started = std::chrono::steady_clock::now();
    const pid_t kestrune = StartKestrune({}, {"KESTRUNE_QUIT_TIMEOUT_MS=9000"});
    const std::string mount = paths::MountPoint('K');
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    ASSERT_TRUE(NotesReachTheDrive(mount)) << "the phone's folder never reached the drive\n"
                                           << Output();
    EXPECT_TRUE(mounts::IsMountPoint(mount));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(OutputHas("Fatal error")) << Output();
    EXPECT_FALSE(OutputHas("Cannot start core file system services"));
    EXPECT_EQ(ReadFile(notes + "/list.txt"), "shopping: milk, bread\n");
    std::ofstream(notes + "/reply.txt") << "written on the drive\n";
    EXPECT_TRUE(WaitUntil(
        [&] { return ReadFile(phone + "/C/Notes/reply.txt") == "written on the drive\n"; }, 30s));

    {
        ShellJob client(KeepWritingIn(notes));
        ASSERT_TRUE(
            WaitUntil([&] { return std::filesystem::exists(phone + "/C/Notes/busy.txt"); }, 30s))
            << "the client's writes never reached the phone";
        const auto signalled = std::chrono::steady_clock::now();
        ::kill(kestrune, SIGTERM);
        EXPECT_EQ(Finish(kestrune, 30s, false), 0) << Output();
        const auto took = std::chrono::steady_clock::now() - signalled;
        // The wait for an idle drive gave up after 4.5 s (half of the 9 s).
        EXPECT_LT(took, 9s);
        EXPECT_GE(took, 4s);
        EXPECT_TRUE(OutputHas("SYSTEM: The drive is still busy")) << Output();
    }

    // The drive stays, served offline by the driver services.
    EXPECT_TRUE(mounts::IsMountPoint(mount));
    std::ofstream(notes + "/offline.txt") << "no service\n";
    EXPECT_EQ(ReadFile(notes + "/offline.txt"), "no service\n");
    // Stopping them detaches the image: a clean file system with the files.
    services::testing::EndService("kestrunefd");
    services::testing::EndService("kestrunefsd");
    EXPECT_FALSE(mounts::IsMountPoint(mount));
    EXPECT_EQ(RunShell("e2fsck -fn '" + image + "' >/dev/null 2>&1"), 0);
    const std::string inside = "/Test Phone/Phone memory/Notes/";
    for (const char* file : {"reply.txt", "offline.txt"})
        EXPECT_EQ(RunShell("debugfs -R 'stat \"" + inside + file + "\"' '" + image +
                           "' 2>&1 | grep -q 'Inode:'"),
                  0)
            << file;
}

// A second signal ends the program at once, also in the middle of its
// wait for an idle drive.
TEST_F(ProgramEndToEndTest, ASecondSignalEndsItAtOnce) {
    const std::string phone = MakePhone("E2E-0003");
    const std::string mount = paths::MountPoint('K');
    const std::string backing = root_.path() + "/backing";
    ASSERT_NO_FATAL_FAILURE(ServeDriveK());
    const pid_t kestrune = StartKestrune();
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    ASSERT_TRUE(NotesReachTheDrive(mount));
    ShellJob client(KeepWritingIn(notes));
    ASSERT_TRUE(
        WaitUntil([&] { return std::filesystem::exists(phone + "/C/Notes/busy.txt"); }, 30s));
    ::kill(kestrune, SIGTERM);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(::kill(kestrune, 0), 0) << "the first signal waits for the drive";
    const auto second = std::chrono::steady_clock::now();
    ::kill(kestrune, SIGTERM);
    EXPECT_EQ(Finish(kestrune, 10s, false), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - second, 2s);
    // The drive works on without the service.
    std::ofstream(notes + "/after.txt") << "offline\n";
    EXPECT_EQ(ReadFile(backing + "/Test Phone/Phone memory/Notes/after.txt"), "offline\n");
}

// The desktop session's bus ends while the start still waits for the user
// in the add-drive dialog (no drive is set): a quit then ends the dialog and
// the program with 0. It serves nothing first, so the bus that is gone
// fails nothing.
TEST_F(ProgramEndToEndTest, AQuitInTheAddDriveDialogAfterTheBusWentAwayEndsWithZero) {
    const pid_t kestrune = StartKestrune({}, {quitBoundEnv_});
    ASSERT_TRUE(
        WaitUntil([] { return services::ServiceLockHolder("kestrunefsd").has_value(); }, 30s));
    ASSERT_TRUE(WaitUntil([&] { return OutputHas("runs without its tray icon"); }, 30s))
        << Output();
    EXPECT_EQ(QuitAfterTheBusWentAway(kestrune, {}), 0) << Output();
}

// The same while it serves the phone on a drive: its class object is
// revoked on a bus that is gone, and the quit still ends with 0.
TEST_F(ProgramEndToEndTest, AQuitWhileServingAfterTheBusWentAwayEndsWithZero) {
    MakePhone("E2E-0004");
    const std::string mount = paths::MountPoint('K');
    ASSERT_NO_FATAL_FAILURE(ServeDriveK());
    const pid_t kestrune = StartKestrune({}, {quitBoundEnv_});
    ASSERT_TRUE(NotesReachTheDrive(mount)) << Output();
    EXPECT_EQ(QuitAfterTheBusWentAway(kestrune, {mount}), 0) << Output();
    // The drive works on without the service.
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    std::ofstream(notes + "/after.txt") << "offline\n";
    EXPECT_EQ(ReadFile(root_.path() + "/backing/Test Phone/Phone memory/Notes/after.txt"),
              "offline\n");
}

TEST_F(ProgramEndToEndTest, HelpAndUnknownArgumentsPrintTheUsage) {
    process::RunOptions options;
    options.spawn.env = {"KESTRUNE_ROOT=" + root_.path(),
                         "QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY="};
    options.captureOut = true;
    options.captureErr = true;
    const auto help = process::RunProgram({BinDir() + "/kestrune", "--help"}, options);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: kestrune ", 0), 0u) << help.out;
    EXPECT_TRUE(help.err.empty()) << help.err;
    const auto bad = process::RunProgram({BinDir() + "/kestrune", "--bogus"}, options);
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_TRUE(bad.out.empty());
    EXPECT_NE(bad.err.find("kestrune: unknown command line: --bogus"), std::string::npos);
    EXPECT_NE(bad.err.find("Usage: kestrune "), std::string::npos);
    EXPECT_FALSE(services::ServiceLockHolder("kestrunefsd")) << "a usage starts nothing";
}

} // namespace
} // namespace kestrune
