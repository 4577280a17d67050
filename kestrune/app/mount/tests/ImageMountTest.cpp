// Mount and unmount against an in-process virtual-disk driver.
#include "kestrune/app/mount/ImageMount.h"
#include "kestrune/app/mount/DriveLetters.h"
#include "kestrune/app/mount/VolumeNotice.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "platform/filedisk/testing/FakeFileDisk.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/MessageBox.h"
#include "platform/win/Win32Error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrune {
namespace {

using testing::FakeFileDisk;
using testing::RecordingErrorBoxSink;

// Captures the application log: each chunk is split at CRLF, and the first 20 characters of every
// line, the time stamp, are cut off.
class LogLines : public ILogReceiver {
public:
    void Receive(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string s(text);
        std::size_t start = 0;
        for (std::size_t end; (end = s.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines_.push_back(s.substr(start + 20, end - start - 20)); // without the time stamp
    }
    std::vector<std::string> Lines() {
        CApplicationLog::Instance().Write("-"); // hands over what is held
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        // The "-" marker lines written by Lines() itself are left out.
        for (const auto& l : lines_)
            if (l != "-")
                out.push_back(l);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Installed as the notifier in place of the bus one; records each notice as (event, unit mask) and
// counts global refreshes.
class Notices : public IVolumeNotifier {
public:
    void DeviceChange(DWORD event, const DEV_BROADCAST_VOLUME& v) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({event, v.dbcv_unitmask});
    }
    void GlobalEvents() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++global;
    }
    std::mutex mutex;
    std::vector<std::pair<DWORD, DWORD>> events;
    int global = 0;
};

class ImageMountTest : public ::testing::Test {
protected:
    // Each test routes boxes, notices and log lines to its own recorders; the log is enabled so
    // that failures write lines.
    void SetUp() override {
        SetErrorBoxSink(boxes);
        SetVolumeNotifier(notices);
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(&log);
    }
    void TearDown() override {
        // Waits for as many boxes to close as were recorded, so no box outlives the fixture and
        // its sink.
        boxes->WaitForClosed(boxes->Boxes().size());
        CApplicationLog::Instance().SetReceiver(nullptr);
        SetVolumeNotifier(nullptr);
        SetErrorBoxSink(nullptr);
    }

    paths::testing::TempRoot root;
    FakeFileDisk disk;
    std::shared_ptr<RecordingErrorBoxSink> boxes = std::make_shared<RecordingErrorBoxSink>();
    std::shared_ptr<Notices> notices = std::make_shared<Notices>();
    LogLines log;
    ImageOpenRequest request = MakeImageOpenRequest("\\??\\C:\\data\\drive.img");
};

TEST(ImageOpenRequestTest, RecordCarriesThePathAsStoredWithThreeZeroBytes) {
    const std::string image = "\\??\\C:\\data\\drive.img";
    const auto bytes = MakeImageOpenRequest(image).Encode();
    // The record is 10 zero bytes, a 2-byte little-endian name length, the name and 3 zero bytes:
    // this 21-character name gives 21 + 15 = 36 bytes.
    ASSERT_EQ(bytes.size(), image.size() + 15);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 10),
              std::vector<std::uint8_t>(10, 0));
    EXPECT_EQ(bytes[10] | (bytes[11] << 8), static_cast<int>(image.size()));
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 12 + image.size()), image);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 3, bytes.end()),
              std::vector<std::uint8_t>(3, 0));

    auto back = ImageOpenRequest::Decode(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->FileName, image);
    // A name length that runs past the record is refused, as is a short header.
    EXPECT_FALSE(ImageOpenRequest::Decode(bytes.data(), 12 + image.size() - 1));
    // 11 bytes end inside the two length bytes at offsets 10 and 11.
    EXPECT_FALSE(ImageOpenRequest::Decode(bytes.data(), 11));
}

TEST_F(ImageMountTest, MountAttachesMountsLabelsAndAnnouncesTheDrive) {
    ASSERT_TRUE(MountImage(0, &request, 'Z'));

    const auto calls = disk.Calls();
    // Three driver calls: the attach, the mount at index 25 as four little-endian bytes, and the
    // label that SetVolumeLabel sends to the driver.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Code, IOCTL_FILE_DISK_OPEN_FILE);
    EXPECT_EQ(calls[0].Input, request.Encode());
    EXPECT_EQ(calls[1].Code, IOCTL_FILE_DISK_MOUNT);
    EXPECT_EQ(calls[1].Input, (std::vector<std::uint8_t>{25, 0, 0, 0}));
    EXPECT_EQ(calls[2].Code, IOCTL_FILE_DISK_SET_LABEL);
    EXPECT_EQ(std::string(calls[2].Input.begin(), calls[2].Input.end()), "Kestrune Drive");
    // Every control-device open is matched by a close, so the mount leaves no handle behind.
    EXPECT_EQ(disk.OpenCount(), disk.CloseCount());

    EXPECT_EQ(paths::QueryDosDevice("Z:"), "\\Device\\kestrunefd\\kestrunefd0");
    EXPECT_TRUE(IsDriveLetterInUse('Z'));
    ASSERT_EQ(notices->events.size(), 1u);
    // Z is drive index 25, so the unit mask is 1 << 25 = 0x2000000.
    EXPECT_EQ(notices->events[0], std::make_pair(DBT_DEVICEARRIVAL, DWORD{0x2000000}));
    EXPECT_EQ(notices->global, 1);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(boxes->Boxes().empty());

    ASSERT_TRUE(UnmountImage('Z', FALSE));
    // CLOSE_FILE is the last driver call of a successful unmount, after UNMOUNT.
    EXPECT_EQ(disk.Codes().back(), IOCTL_FILE_DISK_CLOSE_FILE);
    EXPECT_FALSE(IsDriveLetterInUse('Z'));
    EXPECT_EQ(notices->events.back(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, DWORD{0x2000000}));
    EXPECT_EQ(disk.OpenCount(), disk.CloseCount());
}

TEST_F(ImageMountTest, NoDriverGivesABoxAndFalseButAQuietUnmountSaysNothing) {
    disk.SetAbsent(true);
    EXPECT_FALSE(UnmountImage('K', TRUE));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_TRUE(boxes->Boxes().empty());

    EXPECT_FALSE(MountImage(0, &request, 'K'));
    // Boxes open asynchronously, so the test waits for the first one to appear before reading it.
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot connect to file system layer.");
    EXPECT_EQ(boxes->Boxes()[0].caption, "Kestrune");
    EXPECT_EQ(boxes->Boxes()[0].style, MB_TOPMOST | MB_ICONERROR);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"SYSTEM: Cannot connect to /device/kestrunefd0 (error=2)"});
    EXPECT_FALSE(IsDriveLetterInUse('K'));

    // Without quiet, the unmount opens a second box and logs the connect failure, here without an
    // error code.
    EXPECT_FALSE(UnmountImage('K', FALSE));
    ASSERT_TRUE(boxes->WaitForOpened(2));
    EXPECT_EQ(log.Lines().back(), "SYSTEM: Cannot connect to /device/kestrunefd0");
}

TEST_F(ImageMountTest, RefusedImageGivesABoxWithTheDriversErrorAndMountsNothing) {
    // ERROR_SHARING_VIOLATION is 32 and is logged in hex as 20; no MOUNT follows a refused attach.
    disk.FailNext(IOCTL_FILE_DISK_OPEN_FILE, {ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(MountImage(0, &request, 'K'));
    EXPECT_EQ(disk.Codes(), std::vector<DWORD>{IOCTL_FILE_DISK_OPEN_FILE});
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot open file system image.");
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"SYSTEM: Cannot open file system image (error=20)"});
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    EXPECT_EQ(disk.OpenCount(), disk.CloseCount());
}

TEST_F(ImageMountTest, MountIsTriedTwiceAndAFailedSecondTryDetachesTheImage) {
    // One ERROR_BUSY (170, hex aa) fails the first MOUNT; the retry succeeds, so the drive is
    // there and only the second-try line is logged.
    disk.FailNext(IOCTL_FILE_DISK_MOUNT, {ERROR_BUSY});
    EXPECT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"SYSTEM: Disk mount failed (error=aa), second try..."});
    EXPECT_TRUE(IsDriveLetterInUse('K'));
    ASSERT_TRUE(UnmountImage('K', TRUE));

    // Now both tries fail: the second error, ERROR_NOT_READY (21, hex 15), is logged, and the
    // image is detached with CLOSE_FILE but no UNMOUNT, since nothing was mounted.
    disk.FailNext(IOCTL_FILE_DISK_MOUNT, {ERROR_BUSY, ERROR_NOT_READY});
    // Only calls made after this point are compared, because the first mount and unmount above are
    // in the same record.
    const std::size_t before = disk.Calls().size();
    EXPECT_FALSE(MountImage(0, &request, 'K'));
    const auto codes = disk.Codes();
    EXPECT_EQ(std::vector<DWORD>(codes.begin() + before, codes.end()),
              (std::vector<DWORD>{IOCTL_FILE_DISK_OPEN_FILE, IOCTL_FILE_DISK_MOUNT,
                                  IOCTL_FILE_DISK_MOUNT, IOCTL_FILE_DISK_CLOSE_FILE}));
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "SYSTEM: Disk mount failed (error=aa), second try...");
    EXPECT_EQ(lines.back(), "SYSTEM: Disk mount failed (error=15).");
    EXPECT_FALSE(IsDriveLetterInUse('K'));
}

TEST_F(ImageMountTest, ALetterThatCannotBeDefinedDetachesTheImage) {
    // C: stands for the host's root and can never be redefined.
    EXPECT_FALSE(MountImage(0, &request, 'C'));
    // OPEN_FILE and MOUNT succeed and the letter definition fails, so UndoAttach sends UNMOUNT and
    // then CLOSE_FILE on a reopened control device.
    EXPECT_EQ(disk.Codes(),
              (std::vector<DWORD>{IOCTL_FILE_DISK_OPEN_FILE, IOCTL_FILE_DISK_MOUNT,
                                  IOCTL_FILE_DISK_UNMOUNT, IOCTL_FILE_DISK_CLOSE_FILE}));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"MOUNT: Cannot create drive letter (error=5)"});
    // C: still names the host root after the failed definition.
    EXPECT_EQ(paths::QueryDosDevice("C:"), "/");
}

TEST_F(ImageMountTest, RefusedUnmountKeepsTheImageAndTheLetter) {
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    // Both unmounts below are refused; the quiet one leaves no trace, so the single box and log
    // line come from the other.
    disk.FailNext(IOCTL_FILE_DISK_UNMOUNT, {ERROR_BUSY, ERROR_BUSY});

    EXPECT_FALSE(UnmountImage('K', TRUE));
    EXPECT_FALSE(UnmountImage('K', FALSE));
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot unmount file system image.");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"SYSTEM: Cannot unmount file system image"});
    // A refused UNMOUNT never goes on to the detach.
    for (DWORD code : disk.Codes())
        EXPECT_NE(code, IOCTL_FILE_DISK_CLOSE_FILE);
    EXPECT_TRUE(IsDriveLetterInUse('K'));
    EXPECT_EQ(disk.OpenCount(), disk.CloseCount());
}

TEST_F(ImageMountTest, ADetachTheDriverCannotFinishIsReportedAndTheDriveIsGone) {
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    // CLOSE_FILE fails with ERROR_BUSY in both unmounts below, and UnmountImage leaves that error
    // as the last error.
    disk.FailNext(IOCTL_FILE_DISK_CLOSE_FILE, {ERROR_BUSY, ERROR_BUSY});

    EXPECT_FALSE(UnmountImage('K', FALSE));
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot unmount file system image.");
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"SYSTEM: Cannot detach file system image (error=aa)"});
    // The drive itself was removed: no letter, and the removal is announced.
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    // K is index 10, hence mask 0x400.
    EXPECT_EQ(notices->events.back(), std::make_pair(DBT_DEVICEREMOVECOMPLETE, DWORD{0x400}));

    // Quietly: the same answer without box or log line.
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_FALSE(UnmountImage('K', TRUE));
    EXPECT_EQ(boxes->Boxes().size(), 1u);
    // Still only the one line from the unmount with messages above.
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(disk.OpenCount(), disk.CloseCount());
}

TEST_F(ImageMountTest, ALetterWhoseVirtualDiskIsGoneIsRemovedAsStale) {
    // The fake driver makes no mount: the letter it got names a virtual
    // disk with nothing at its mount point, as after the driver ended.
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    EXPECT_TRUE(IsDriveLetterInUse('K'));
    // The letter names the virtual disk but nothing is mounted at its mount point, so it is
    // removed; a second call finds no definition and returns FALSE.
    EXPECT_TRUE(RemoveStaleDriveLetter('K'));
    EXPECT_FALSE(IsDriveLetterInUse('K'));
    EXPECT_FALSE(RemoveStaleDriveLetter('K'));

    // A letter for a plain folder, and the system drive, stay.
    ASSERT_TRUE(paths::DefineDosDevice(paths::DDD_RAW_TARGET_PATH, "P:", root.MakeDir("plain")));
    // P: names a plain folder rather than a target with the virtual-disk prefix, so it is kept.
    EXPECT_FALSE(RemoveStaleDriveLetter('P'));
    EXPECT_TRUE(IsDriveLetterInUse('P'));
    EXPECT_FALSE(RemoveStaleDriveLetter('C'));
    EXPECT_TRUE(IsDriveLetterInUse('C'));
}

TEST_F(ImageMountTest, BadArgumentsReachNoDriver) {
    // A null request, a lowercase letter, '[' just past 'Z' and '@' just before 'A' are all
    // refused before the control device is opened, so the fake records no open.
    EXPECT_FALSE(MountImage(0, nullptr, 'K'));
    EXPECT_FALSE(MountImage(0, &request, 'k'));
    EXPECT_FALSE(MountImage(0, &request, '['));
    EXPECT_FALSE(UnmountImage('@', FALSE));
    EXPECT_EQ(disk.OpenCount(), 0);
}

TEST(VolumeNoticeTest, UnitMaskOfTheDriveIndex) {
    // Index 0 sets bit 0 and index 25 sets bit 25; size and device type keep the defaults of
    // DEV_BROADCAST_VOLUME.
    EXPECT_EQ(MakeVolumeNotice(0).dbcv_unitmask, 1u);
    EXPECT_EQ(MakeVolumeNotice(25).dbcv_unitmask, 0x2000000u);
    EXPECT_EQ(MakeVolumeNotice(25).dbcv_size, 20u);
    EXPECT_EQ(MakeVolumeNotice(25).dbcv_devicetype, DBT_DEVTYP_VOLUME);
}

TEST_F(ImageMountTest, VolumeLockFailsWhileAFileIsOpenOnTheDrive) {
    EXPECT_TRUE(IsDriveLetterInUse('C'));
    EXPECT_FALSE(IsDriveLetterInUse('Q'));
    // Q: has no definition, so there are no volume folders and the test returns TRUE at once.
    EXPECT_TRUE(TestVolumeLock('Q')); // no volume: nothing holds it

    const std::string folder = root.MakeDir("plain");
    ASSERT_TRUE(paths::DefineDosDevice(paths::DDD_RAW_TARGET_PATH, "Q:", folder));
    // Nothing is open under the folder yet, so the lock succeeds on the first try.
    EXPECT_TRUE(TestVolumeLock('Q'));
    const int fd = ::open((folder + "/open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // With the file held open, every lock attempt fails until the one-second grace ends, so this
    // call takes about a second and logs once.
    EXPECT_FALSE(TestVolumeLock('Q'));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"SYSTEM: Failed to lock device (error=5)."});
    ::close(fd);
    // Once the file is closed, the lock succeeds again.
    EXPECT_TRUE(TestVolumeLock('Q'));
}

} // namespace
} // namespace kestrune
