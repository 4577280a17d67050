// The drive's daemon between the user and a busy, stopped or working
// engine: operations made while the engine copies a file wait and reach the
// phone; ": > f" empties the file on the phone; renames that must not
// replace do not; an open file outlives its
// delete; what the engine downloads shows at once although the kernel
// caches; and a stopped engine fails a reader within the daemon's bound
// (also one killed with SIGKILL) instead of freezing it.
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kestrune/app/engine/testing/DriveTable.h"
#include "kestrune/core/status/TransferNames.h"
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/testing/FsdTestSupport.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using fsd::testing::ReadFile;
using fsd::testing::ShellJob;

const std::string kBig(600'000, 'N');

// Later than anything the drive did: the phone's copy is the newer one.
std::int64_t Later() {
    return static_cast<std::int64_t>(std::time(nullptr)) + 3600;
}

bool DownloadUnderWay(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (IsTransferName(e.path().filename().string())) {
            return true;
        }
    }
    return false;
}

// A slow download of a new phone file runs (the engine pauses the driver
// and its request thread is busy) while command runs on the drive.
TableStep WhileTheEngineDownloads(std::string command) {
    return [command](DriveTableTest& t) {
        t.SetFaults("throttle 200000\n");
        t.PutOnPhone(DriveTableTest::kSerialP, "big.bin", kBig, Later());
        std::thread refresh([&t] { t.ReopenFolder(DriveTableTest::kSerialP, ""); });
        const std::string drive = t.TransferFolder(DriveTableTest::kSerialP);
        for (int i = 0; i < 500 && !DownloadUnderWay(drive); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(DownloadUnderWay(drive)) << "no download under way";
        std::string errors;
        EXPECT_EQ(t.Shell(command, &errors), 0) << command << "\n" << errors;
        refresh.join();
        t.SetFaults("");
    };
}

// The phone's copy of path holds content within a few seconds (what a
// handle's release hands up reaches the service after the close returned).
TableStep PhoneHolds(std::string path, std::string content) {
    return [path, content](DriveTableTest& t) {
        const std::string file = t.PhoneRoot(DriveTableTest::kSerialP) + "/" + path;
        for (int i = 0; i < 500 && ReadFile(file) != content; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(ReadFile(file), content) << path;
    };
}

const DriveCase kDaemon[] = {
    // Case 1: nothing the user does during a transfer is done only on the
    // drive and undone by the next refresh.
    {.name = "OperationsDuringATransferReachThePhone",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"Old/", ""}},
     .steps = {WhileTheEngineDownloads("rm \"$M/a.txt\" && mv \"$M/b.txt\" \"$M/c.txt\" && "
                                       "mkdir \"$M/Dir\" && printf x > \"$M/Dir/x.txt\" && "
                                       "rmdir \"$M/Old\""),
               Reopen()},
     .both = {{"big.bin", kBig}, {"c.txt", "beta"}, {"Dir/x.txt", "x"}}},

    // Case 3: truncation by the open alone reaches the phone.
    {.name = "TruncationByOpenEmptiesThePhoneFile",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {Sh(": > \"$M/a.txt\""), PhoneHolds("a.txt", ""), Sh("printf gamma > \"$M/b.txt\""),
               Reopen()},
     .both = {{"a.txt", ""}, {"b.txt", "gamma"}}},

    // Issue 20: a file deleted while open keeps working through its
    // descriptor until it is closed; the phone loses it at once.
    {.name = "AnOpenFileOutlivesItsDelete",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
     .steps = {Sh("exec 3<>\"$M/a.txt\" && rm \"$M/a.txt\" && "
                  "test \"$(stat -L -c %h /dev/fd/3)\" = 0 && test \"$(cat <&3)\" = alpha && "
                  "printf more >&3 && test \"$(stat -L -c %s /dev/fd/3)\" = 9 && "
                  "truncate -s 2 /dev/fd/3 && test \"$(stat -L -c %s /dev/fd/3)\" = 2 && "
                  "exec 3>&-"),
               Reopen()},
     .both = {{"b.txt", "beta"}}},

    // A rename that must not replace never replaces on the phone either
    // (mv -n, also onto the phone's case twin of the name); an exchange of
    // two names is refused.
    {.name = "RenameFlagsAreHonoured",
     .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"CaseTest.txt", "first"}},
     .steps = {Sh("mv -n \"$M/a.txt\" \"$M/b.txt\""),
               Sh("printf other > \"$M/x.txt\" && mv -n \"$M/x.txt\" \"$M/CASETEST.TXT\""),
               ShFails(
                   "python3 -c 'import ctypes, os, sys; "
                   "c = ctypes.CDLL(None, use_errno=True); "
                   "r = c.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2); "
                   "sys.exit(os.strerror(ctypes.get_errno()) if r else 0)' "
                   "\"$M/a.txt\" \"$M/b.txt\"",
                   "Invalid argument"),
               Reopen()},
     .both =
         {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"CaseTest.txt", "first"}, {"x.txt", "other"}}},

    // The kernel caches what it read; a download is read at once all the
    // same, and so is a file that appeared.
    {.name = "WhatTheEngineDownloadsShowsAtOnce",
     .phone = {{"a.txt", "alpha"}},
     .steps = {Sh("cat \"$M/a.txt\" >/dev/null && ! cat \"$M/new.txt\" 2>/dev/null"),
               PhonePut("a.txt", "omega, longer now", Later()),
               PhonePut("new.txt", "new on the phone", Later()), Reopen(),
               Sh("test \"$(cat \"$M/a.txt\")\" = 'omega, longer now' && "
                  "test \"$(cat \"$M/new.txt\")\" = 'new on the phone'")},
     .both = {{"a.txt", "omega, longer now"}, {"new.txt", "new on the phone"}}},
};

INSTANTIATE_TEST_SUITE_P(Daemon, DriveTableTest, ::testing::ValuesIn(kDaemon), CaseName);

// Case 9, with the daemon's bound on the service's silence made short.
class StoppedEngineTest : public DriveTableTest {
protected:
    StoppedEngineTest() { daemonArgs_ = {"--silence-ms", "2000"}; }
};

char ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A stopped engine freezes nobody: a reader waits in interruptible sleep
// and fails once the engine was silent for the bound; a reader killed with
// SIGKILL meanwhile ends at once. Continued, the engine serves again and
// nothing was lost on either side.
TableStep StopTheEngineWhileReading() {
    return [](DriveTableTest& t) {
        ASSERT_TRUE(t.StartEngineProgram());
        ASSERT_NO_FATAL_FAILURE(t.WaitUntilServed());
        const pid_t engine = t.EngineProgramPid();
        ASSERT_GT(engine, 0);
        ASSERT_EQ(::kill(engine, SIGSTOP), 0);
        struct Continue {
            pid_t pid;
            ~Continue() { ::kill(pid, SIGCONT); }
        } resume{engine};

        // Readers of files whose opens go to the engine whatever its listing
        // says (marked, as a file it has to fetch is).
        for (const char* name : {"/a.txt", "/b.txt"}) {
            const std::string local = t.DriveRoot(DriveTableTest::kSerialP) + name;
            ASSERT_EQ(::setxattr(local.c_str(), fsd::FSD_HAND_UP_OPENS_XATTR_NAME, "1", 1, 0), 0);
        }
        const std::string root = t.MountRoot(DriveTableTest::kSerialP);
        const std::string errors = root + "/../../../reader.err";
        ShellJob reader("exec cat " + Quote(root + "/a.txt") + " 2>" + Quote(errors));
        ShellJob killed("exec cat " + Quote(root + "/b.txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(reader.Running());
        EXPECT_NE(ProcessState(reader.Pid()), 'D');
        ASSERT_TRUE(killed.Running());
        ::kill(killed.Pid(), SIGKILL);
        EXPECT_NE(killed.Wait(std::chrono::seconds(10)), -1) << "SIGKILL did not end the reader";
        const int exit = reader.Wait(std::chrono::seconds(30));
        EXPECT_NE(exit, -1) << "the reader waited past the bound";
        EXPECT_NE(exit, 0);
        EXPECT_NE(ReadFile(errors).find("timed out"), std::string::npos) << ReadFile(errors);

        ::kill(engine, SIGCONT);
        // Alive again (its heartbeat, its answers): the drive works.
        int served = -1;
        for (int i = 0; i < 100 && served != 0; ++i) {
            served = t.Shell("cat \"$M/a.txt\" >/dev/null", nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(served, 0);
        EXPECT_EQ(t.Shell("printf new > \"$M/c.txt\"", nullptr), 0);
    };
}

TEST_F(StoppedEngineTest, AStoppedEngineFailsAReaderWithinTheBound) {
    RunCase({.name = "StoppedEngine",
             .phone = {{"a.txt", "alpha"}, {"b.txt", "beta"}},
             .steps = {StopTheEngineWhileReading()},
             .both = {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "new"}}});
}

} // namespace
} // namespace kestrune::testing
