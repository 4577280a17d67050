// The drive image served each way kestrunefd knows: the kernel's ext2
// driver on a loop device it sets up itself (skipped where this machine
// gives the test no loop devices), the same through udisks2 (a stand-in of
// the service on a private bus: no udisks daemon or system bus needed), and
// fuse2fs. Each way keeps what the drive relies on (files, their sync
// records, the label, a clean file system after the detach) and leaves no
// mount or loop device behind, also when the daemon is killed.
#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/imagecreate/testing/DriveImageSupport.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/mount/ImageMount.h"

#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/filedisk/loopmount/LoopBackingFile.h"
#include "platform/filedisk/testing/FileDiskDaemonProcess.h"
#include "platform/filedisk/testing/Leftovers.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

namespace kestrune {
namespace {

using testing::ExpectImageCleanAndLabelled;
using testing::LargestRecordValue;
using testing::LogLines;
using testing::ReadFile;
using testing::RunTool;

constexpr char kLetter = 'K';
constexpr const char* kRecordName = "user.kestrune.sync";

class DriveImageWays : public testing::DriveImageFixture {
protected:
    void SetUp() override {
        DriveImageFixture::SetUp();
        media = root.path() + "/media";
        journal = root.path() + "/udisks.journal";
        daemonLog = root.path() + "/kestrunefd.log";
    }
    void TearDown() override {
        daemon.Stop();
        StopStandIn();
        bus.Stop();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        DriveImageFixture::TearDown();
    }

    // A private bus that kestrunefd takes for the system bus, with the
    // udisks2 stand-in on it (started with extra arguments) unless
    // withService is false.
    void StartUdisks(const std::vector<std::string>& extra, bool withService = true) {
        if (bus.Pid() <= 0) {
            ASSERT_TRUE(bus.Start()) << bus.Error();
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
        }
        if (!withService)
            return;
        std::vector<std::string> argv{testing::BuildBinDir() + "/udisks-standin",
                                      "--address",
                                      bus.Address(),
                                      "--media",
                                      media,
                                      "--journal",
                                      journal};
        argv.insert(argv.end(), extra.begin(), extra.end());
        standIn = process::Spawn(argv);
        ASSERT_GT(standIn, 0);
        for (int i = 0; i < 2000 && bus::testing::BusNameOwnerPid("org.freedesktop.UDisks2") <= 0;
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(bus::testing::BusNameOwnerPid("org.freedesktop.UDisks2"), standIn);
    }
    void StopStandIn() {
        if (standIn > 0)
            process::End(standIn, std::chrono::seconds(60));
        standIn = -1;
    }

    std::string DaemonLog() const { return ReadFile(daemonLog); }
    std::string Journal() const { return ReadFile(journal); }
    std::string Drive() const { return paths::MountPoint(kLetter); }

    // No mount of the drive, its backing folder or the media folder, no loop
    // device serving the image, and the backing folder a folder again.
    void ExpectNothingLeft() {
        for (const std::string& point : mounts::MountPoints())
            EXPECT_NE(point.rfind(root.path() + "/", 0), 0u) << point << " is still mounted";
        EXPECT_EQ(filedisk::LoopDevicesOf(image), std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::lstat(paths::BackingDir(0).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    bool NothingLeftWithin(std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            bool mounted = false;
            for (const std::string& point : mounts::MountPoints())
                mounted = mounted || point.rfind(root.path() + "/", 0) == 0;
            if (!mounted && filedisk::LoopDevicesOf(image).empty())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bus::testing::PrivateBus bus;
    pid_t standIn = -1;
    std::string media, journal, daemonLog;
};

// One way per run: kernel (the way kestrunefd takes first by itself),
// udisks, fuse2fs.
class EachWay : public DriveImageWays, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        std::string why;
        if (GetParam() == "kernel" && !testing::KernelLoopMountPossible(&why))
            GTEST_SKIP() << "the kernel's ext2 driver on a loop device: " << why;
        DriveImageWays::SetUp();
        if (GetParam() == "udisks")
            StartUdisks({});
        // The kernel way is the one kestrunefd takes first where it can.
        if (GetParam() != "kernel")
            args = {"--attach", GetParam()};
        ASSERT_TRUE(daemon.Start(args, daemonLog));
    }
    std::string WayInLog() const {
        if (GetParam() == "kernel")
            return "with the kernel's ext2 driver";
        if (GetParam() == "udisks")
            return "with the kernel's ext2 driver through udisks2, mounted at " + media + "/disk ";
        return "with fuse2fs";
    }

    std::vector<std::string> args;
};

TEST_P(EachWay, DriveKeepsFilesRecordsAndLabelAndItsDetachLeavesNothing) {
    ASSERT_TRUE(MountImage(0, &request, kLetter)) << DaemonLog();
    const std::string said = DaemonLog();
    EXPECT_NE(said.find("kestrunefd: attached " + image + " "), std::string::npos) << said;
    EXPECT_NE(said.find(WayInLog()), std::string::npos) << said;
    if (GetParam() == "kernel") {
        EXPECT_EQ(said.find("udisks2"), std::string::npos) << said;
    }

    // Through the drive, as users and the engine's records use it.
    ::mkdir((Drive() + "/Notes").c_str(), 0755);
    std::ofstream(Drive() + "/Notes/list.txt") << "milk, bread";
    const std::string record = LargestRecordValue('\x01');
    ASSERT_EQ(::setxattr((Drive() + "/Notes/list.txt").c_str(), kRecordName, record.data(),
                         record.size(), 0),
              0)
        << std::strerror(errno);
    // The engine's own view is the attached volume itself.
    EXPECT_EQ(ReadFile(paths::BackingDir(0) + "/Notes/list.txt"), "milk, bread");
    // Moves as mv makes them: onto a free name, never replacing one.
    std::ofstream(Drive() + "/Notes/draft.txt") << "draft";
    const auto moveNoReplace = [this](const char* from, const char* to) {
        return ::renameat2(AT_FDCWD, (Drive() + from).c_str(), AT_FDCWD, (Drive() + to).c_str(),
                           RENAME_NOREPLACE) == 0
                   ? 0
                   : errno;
    };
    EXPECT_EQ(moveNoReplace("/Notes/draft.txt", "/Notes/final.txt"), 0);
    EXPECT_EQ(moveNoReplace("/Notes/final.txt", "/Notes/list.txt"), EEXIST);
    EXPECT_EQ(ReadFile(paths::BackingDir(0) + "/Notes/final.txt"), "draft");

    ASSERT_TRUE(UnmountImage(kLetter, FALSE)) << DaemonLog();
    ExpectNothingLeft();
    ExpectImageCleanAndLabelled(image);

    ASSERT_TRUE(MountImage(0, &request, kLetter)) << DaemonLog();
    EXPECT_EQ(ReadFile(Drive() + "/Notes/list.txt"), "milk, bread");
    std::string back(1024, '\0');
    ASSERT_EQ(
        ::getxattr((Drive() + "/Notes/list.txt").c_str(), kRecordName, back.data(), back.size()),
        160);
    EXPECT_EQ(back.substr(0, 160), record);
    ASSERT_TRUE(UnmountImage(kLetter, FALSE));
    ExpectNothingLeft();
    ExpectImageCleanAndLabelled(image);
    EXPECT_TRUE(boxes->Boxes().empty());

    if (GetParam() == "udisks") {
        // Nothing may wait for a password; the loop device frees itself
        // once unmounted and is given back at the detach.
        const std::string once = "LoopSetup auth.no_user_interaction=1\n"
                                 "SetAutoclear 1 auth.no_user_interaction=1\n"
                                 "Mount auth.no_user_interaction=1 options=user_xattr\n"
                                 "Unmount auth.no_user_interaction=1 force=0\n"
                                 "Delete auth.no_user_interaction=1\n";
        EXPECT_EQ(Journal(), once + once);
    }
}

TEST_P(EachWay, KilledDaemonLeavesNoMountNorLoopDeviceAndTheImageWrittenBack) {
    ASSERT_TRUE(MountImage(0, &request, kLetter)) << DaemonLog();
    std::ofstream(Drive() + "/late.txt") << "written just before the end";
    daemon.Kill();
    EXPECT_TRUE(NothingLeftWithin(std::chrono::seconds(60)));
    const auto [fsck, out] = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck, 0) << out;
    EXPECT_NE(RunTool({"debugfs", "-R", "cat /late.txt", image}).second.find("written just before"),
              std::string::npos);
    if (GetParam() == "udisks") {
        const std::string calls = Journal();
        EXPECT_NE(calls.find("options=user_xattr\nUnmount"), std::string::npos) << calls;
        EXPECT_NE(calls.find("\nDelete"), std::string::npos) << calls;
    }

    // A driver started again attaches the image anew.
    EXPECT_TRUE(RemoveStaleDriveLetter(kLetter));
    ASSERT_TRUE(daemon.Start(args, daemonLog));
    ASSERT_TRUE(MountImage(0, &request, kLetter)) << DaemonLog();
    EXPECT_EQ(ReadFile(Drive() + "/late.txt"), "written just before the end");
    ASSERT_TRUE(UnmountImage(kLetter, FALSE));
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Ways, EachWay, ::testing::Values("kernel", "udisks", "fuse2fs"),
                         [](const auto& info) { return info.param; });

// A udisks2 that does not serve this user gives way to fuse2fs, and the log
// says why; a loop device it set up is given back.
TEST_F(DriveImageWays, Udisks2ThatWillNotServeGivesWayToFuse2fs) {
    struct Case {
        const char* what;
        bool service;
        std::vector<std::string> standInArgs;
        const char* because;
    };
    const Case cases[] = {
        {"no udisks2 on the bus", false, {}, "udisks way unavailable: udisks2 sets up no loop"},
        {"loop set-up refused",
         true,
         {"--refuse-loop-setup"},
         "udisks way unavailable: udisks2 sets up no loop device: "
         "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"},
        {"mount refused",
         true,
         {"--refuse-mount"},
         "udisks way unavailable: udisks2 does not mount /dev/loop90: "
         "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(journal.c_str());
        std::remove(daemonLog.c_str());
        StartUdisks(c.standInArgs, c.service);
        ASSERT_TRUE(daemon.Start({"--attach", "udisks,fuse2fs"}, daemonLog));
        ASSERT_TRUE(MountImage(0, &request, kLetter)) << DaemonLog();
        const std::string said = DaemonLog();
        EXPECT_NE(said.find("with fuse2fs (" + std::string(c.because)), std::string::npos) << said;
        std::ofstream(Drive() + "/a.txt") << c.what;
        ASSERT_TRUE(UnmountImage(kLetter, FALSE));
        EXPECT_EQ(daemon.Stop(), 0);
        StopStandIn();
        ExpectNothingLeft();
        if (std::string(c.what) == "mount refused") {
            EXPECT_NE(Journal().find("\nDelete"), std::string::npos) << Journal();
        }
    }
    EXPECT_NE(RunTool({"debugfs", "-R", "cat /a.txt", image}).second.find("mount refused"),
              std::string::npos);
}

// A udisks2 that does not allow mount options mounts without them; the
// records are still kept.
TEST_F(DriveImageWays, Udisks2ThatAllowsNoMountOptionsMountsWithout) {
    StartUdisks({"--refuse-options"});
    ASSERT_TRUE(daemon.Start({"--attach", "udisks"}, daemonLog));
    ASSERT_TRUE(MountImage(0, &request, kLetter)) << DaemonLog();
    std::ofstream(Drive() + "/a.txt") << "kept";
    const std::string record = LargestRecordValue('\x02');
    EXPECT_EQ(
        ::setxattr((Drive() + "/a.txt").c_str(), kRecordName, record.data(), record.size(), 0), 0)
        << std::strerror(errno);
    ASSERT_TRUE(UnmountImage(kLetter, FALSE));
    ExpectNothingLeft();
    ExpectImageCleanAndLabelled(image);
    const std::string calls = Journal();
    EXPECT_NE(calls.find("Mount auth.no_user_interaction=1 options=user_xattr\n"
                         "Mount auth.no_user_interaction=1\n"),
              std::string::npos)
        << calls;
}

// What the kernel's ext2 driver refuses to serve is refused, not handed to
// fuse2fs, which would serve it.
TEST_F(DriveImageWays, ImageTheKernelRefusesIsNotServedAnotherWay) {
    std::string why;
    if (!testing::KernelLoopMountPossible(&why))
        GTEST_SKIP() << "the kernel's ext2 driver on a loop device: " << why;
    // An ext2 volume with a feature the ext2 driver does not know.
    const std::string foreign = root.path() + "/data/foreign.img";
    ASSERT_EQ(RunTool({"mkfs.ext2", "-q", "-F", "-O", "extent", foreign, "4096"}).first, 0);
    ASSERT_TRUE(daemon.Start({}, daemonLog));
    const ImageOpenRequest other = MakeImageOpenRequest(foreign);
    EXPECT_FALSE(MountImage(0, &other, kLetter));
    EXPECT_NE(log.Text().find("SYSTEM: Cannot open file system image (error=3ed)"),
              std::string::npos)
        << log.Text();
    const std::string said = DaemonLog();
    EXPECT_NE(said.find("kestrunefd: refused " + foreign), std::string::npos) << said;
    EXPECT_EQ(said.find("fuse2fs"), std::string::npos) << said;
    EXPECT_EQ(filedisk::LoopDevicesOf(foreign), std::vector<std::string>{});
    ExpectNothingLeft();
    EXPECT_EQ(testing::FreeLeftovers(root.path(), foreign), std::vector<std::string>{});
}

} // namespace
} // namespace kestrune
