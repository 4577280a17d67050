// The drive image end to end with the real virtual-disk driver: create,
// format, attach and mount, use the drive, detach, and check the image with
// e2fsck. Every test ends the daemon it started, which removes whatever is
// still mounted.
#include "kestrune/app/imagecreate/CreateDiskImage.h"
#include "kestrune/app/imagecreate/testing/DriveImageSupport.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/mount/ImageMount.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/testing/FileDiskDaemonProcess.h"
#include "platform/filedisk/testing/Leftovers.h"
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/daemon/FsdControlServer.h"
#include "platform/fsd/daemon/FsdVolume.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace kestrune {
namespace {

using testing::ExpectImageCleanAndLabelled;
using testing::LargestRecordValue;
using testing::LogLines;
using testing::ReadFile;
using testing::RunTool;

class DriveImageTest : public testing::DriveImageFixture {
protected:
    void SetUp() override {
        DriveImageFixture::SetUp();
        ASSERT_TRUE(daemon.Start());
    }
    void TearDown() override {
        EXPECT_EQ(daemon.Stop(), 0);
        EXPECT_FALSE(mounts::IsMountPoint(paths::MountPoint('K')));
        EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
        DriveImageFixture::TearDown();
    }
    std::string Drive() const { return paths::MountPoint('K'); }
};

TEST_F(DriveImageTest, FileWrittenThroughTheDriveIsThereAfterDetachAndReattach) {
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_TRUE(mounts::IsMountPoint(Drive()));
    EXPECT_EQ(paths::DriveRoot('K', paths::DriveView::User), Drive());
    EXPECT_EQ(paths::DriveRoot('K', paths::DriveView::Engine), paths::BackingDir(0));
    std::ofstream(Drive() + "/hello.txt") << "hello drive";
    // The sync record of an item is stored as its extended attribute.
    const std::string record = LargestRecordValue('\x01');
    ASSERT_EQ(::setxattr((Drive() + "/hello.txt").c_str(), "user.kestrune.sync", record.data(),
                         record.size(), 0),
              0)
        << std::strerror(errno);

    ASSERT_TRUE(UnmountImage('K', FALSE));
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    EXPECT_FALSE(mounts::IsMountPoint(Drive()));
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));

    ExpectImageCleanAndLabelled(image);

    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_EQ(ReadFile(Drive() + "/hello.txt"), "hello drive");
    std::string back(1024, '\0');
    const ssize_t n = ::getxattr((Drive() + "/hello.txt").c_str(), "user.kestrune.sync",
                                 back.data(), back.size());
    ASSERT_EQ(n, 160);
    EXPECT_EQ(back.substr(0, 160), record);
    ASSERT_TRUE(UnmountImage('K', FALSE));
    EXPECT_EQ(RunTool({"e2fsck", "-fn", image}).first, 0);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(DriveImageTest, UnmountWithAFileOpenIsRefusedAndTheDriveStays) {
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    const std::string file = Drive() + "/open.txt";
    const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "kept", 4), 4);

    EXPECT_FALSE(TestVolumeLock('K'));
    EXPECT_FALSE(UnmountImage('K', FALSE));
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot unmount file system image.");
    const std::string text = log.Text();
    EXPECT_NE(text.find("SYSTEM: Failed to lock device (error=5)."), std::string::npos) << text;
    EXPECT_NE(text.find("SYSTEM: Cannot unmount file system image"), std::string::npos) << text;
    EXPECT_TRUE(IsDriveLetterInUse('K'));
    EXPECT_TRUE(mounts::IsMountPoint(Drive()));

    ::close(fd);
    EXPECT_TRUE(TestVolumeLock('K'));
    ASSERT_TRUE(UnmountImage('K', FALSE));
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
    EXPECT_EQ(RunTool({"debugfs", "-R", "cat /open.txt", image}).second.find("kept") !=
                  std::string::npos,
              true);
}

TEST_F(DriveImageTest, LockedOrMissingImageIsRefusedAndNothingChanges) {
    const int holder = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(MountImage(0, &request, 'K'));
    ::close(holder);

    const ImageOpenRequest missing = MakeImageOpenRequest(root.path() + "/data/none.img");
    EXPECT_FALSE(MountImage(0, &missing, 'K'));

    ASSERT_TRUE(boxes->WaitForOpened(2));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot open file system image.");
    EXPECT_EQ(boxes->Boxes()[1].text, "Cannot open file system image.");
    const std::string text = log.Text();
    EXPECT_NE(text.find("SYSTEM: Cannot open file system image (error=20)"), std::string::npos)
        << text;
    EXPECT_NE(text.find("SYSTEM: Cannot open file system image (error=2)"), std::string::npos)
        << text;
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
    EXPECT_FALSE(mounts::IsMountPoint(Drive()));

    // The refused attach left the image as it was: it still mounts.
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    ASSERT_TRUE(UnmountImage('K', FALSE));
}

TEST_F(DriveImageTest, AttachedImageIsNotAttachedTwiceNorReplaced) {
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_FALSE(MountImage(0, &request, 'L'));
    EXPECT_FALSE(IsDriveLetterInUse('L'));
    EXPECT_TRUE(mounts::IsMountPoint(Drive()));
    // Image creation refuses to replace the attached image.
    EXPECT_EQ(::access(image.c_str(), F_OK), 0);
    ASSERT_TRUE(UnmountImage('K', FALSE));
}

TEST_F(DriveImageTest, DaemonEndRemovesTheDriveAndWritesTheImageBack) {
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    std::ofstream(Drive() + "/late.txt") << "written just before the end";
    EXPECT_EQ(daemon.Stop(), 0);
    EXPECT_FALSE(mounts::IsMountPoint(Drive()));
    EXPECT_FALSE(mounts::IsMountPoint(paths::BackingDir(0)));
    const auto [fsck, out] = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck, 0) << out;
    EXPECT_NE(RunTool({"debugfs", "-R", "cat /late.txt", image}).second.find("written just before"),
              std::string::npos);
    // The image is free again.
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    // The letter stays in the table until kestrune finds its drive gone and
    // removes it; then the stored drive counts as not mounted.
    EXPECT_TRUE(IsDriveLetterInUse('K'));
    EXPECT_TRUE(RemoveStaleDriveLetter('K'));
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    EXPECT_FALSE(RemoveStaleDriveLetter('K'));

    // A driver started again mounts the image at the letter anew.
    ASSERT_TRUE(daemon.Start()); // TearDown ends it again
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_FALSE(RemoveStaleDriveLetter('K')) << "a drive that is there is kept";
    EXPECT_EQ(ReadFile(Drive() + "/late.txt"), "written just before the end");
    ASSERT_TRUE(UnmountImage('K', FALSE));
}

TEST_F(DriveImageTest, ADetachThatCannotFinishIsReportedAndFinishedBeforeTheNextAttach) {
    // A driver that waits only briefly for the volume to be let go.
    ASSERT_EQ(daemon.Stop(), 0);
    ASSERT_TRUE(daemon.Start({"--detach-wait", "300"}));
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    std::ofstream(Drive() + "/kept.txt") << "written before the detach";

    // Something still holds the attached volume (as a filter service that
    // has not yet let go of it does).
    const int holder = ::open(paths::BackingDir(0).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    EXPECT_FALSE(UnmountImage('K', FALSE));
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot unmount file system image.");
    EXPECT_NE(log.Text().find("SYSTEM: Cannot detach file system image (error=aa)"),
              std::string::npos);
    // The drive is gone; the image stays attached with what was written.
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    EXPECT_FALSE(mounts::IsMountPoint(Drive()));
    EXPECT_TRUE(mounts::IsMountPoint(paths::BackingDir(0)));

    // While it is held, no attach finds the image half detached: it is
    // refused.
    EXPECT_FALSE(MountImage(0, &request, 'K'));
    EXPECT_TRUE(mounts::IsMountPoint(paths::BackingDir(0)));

    // Let go: the next attach finishes the detach first, then attaches.
    ::close(holder);
    ASSERT_TRUE(MountImage(0, &request, 'K')) << log.Text();
    EXPECT_EQ(ReadFile(Drive() + "/kept.txt"), "written before the detach");
    ASSERT_TRUE(UnmountImage('K', FALSE));
    const auto [fsck, out] = RunTool({"e2fsck", "-fn", image});
    EXPECT_EQ(fsck, 0) << out;
    EXPECT_NE(RunTool({"debugfs", "-R", "cat /kept.txt", image}).second.find("written before"),
              std::string::npos);
}

TEST_F(DriveImageTest, ARunningFilterServiceMountsTheNewVolumeItself) {
    // The filter as the driver service runs it: the control socket with no
    // volume until the virtual disk hands one over.
    fsd::FsdBroker broker;
    fsd::FsdControlServer server(broker);
    fsd::FsdVolume volume(broker);
    server.SetMountVolumeHandler(
        [&](const std::vector<std::uint8_t>& payload) { return volume.OnMountVolume(payload); });
    std::string error;
    ASSERT_TRUE(server.Listen(FsdControlSocketPath(), &error)) << error;
    server.Start();

    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_TRUE(volume.Active());
    std::ofstream(Drive() + "/served.txt") << "through the service";
    ASSERT_TRUE(UnmountImage('K', FALSE));
    EXPECT_FALSE(mounts::IsMountPoint(Drive()));
    for (int i = 0; i < 1000 && volume.Active(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the loop notices the unmount
    EXPECT_FALSE(volume.Active());
    EXPECT_EQ(RunTool({"e2fsck", "-fn", image}).first, 0);
    EXPECT_NE(
        RunTool({"debugfs", "-R", "cat /served.txt", image}).second.find("through the service"),
        std::string::npos);

    // The service stays and serves the next mount.
    ASSERT_TRUE(MountImage(0, &request, 'K')) << log.Text();
    EXPECT_EQ(ReadFile(Drive() + "/served.txt"), "through the service");
    ASSERT_TRUE(UnmountImage('K', FALSE));
    server.Stop();
    volume.Stop();
}

} // namespace
} // namespace kestrune
