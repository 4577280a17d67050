// The stored drive at start-up and the drive notices on the session bus,
// against an in-process virtual-disk driver.
#include "kestrune/app/mount/StoredDrive.h"
#include "kestrune/app/mount/DriveNotices.h"
#include "kestrune/app/mount/ImageMount.h"

#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/testing/RecordingErrorBoxSink.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/filedisk/testing/FakeFileDisk.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

using testing::FakeFileDisk;
using testing::RecordingErrorBoxSink;

// Each test gets its own temporary root, fake virtual-disk driver and error-box recorder, and the
// settings key is opened before the test body writes Drive, Image or MountWhenStartup into it.
class StoredDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder replaces the error-box sink, so every box the code under test opens is
        // captured instead of shown.
        SetErrorBoxSink(boxes);
        ASSERT_EQ(key.Create(HKEY_CURRENT_USER, CSystemProperties::kKey), ERROR_SUCCESS);
    }
    void TearDown() override {
        // Waits until every box recorded so far has closed before the sink is detached.
        boxes->WaitForClosed(boxes->Boxes().size());
        SetErrorBoxSink(nullptr);
    }

    paths::testing::TempRoot root;
    FakeFileDisk disk;
    std::shared_ptr<RecordingErrorBoxSink> boxes = std::make_shared<RecordingErrorBoxSink>();
    RegKey key;
};

TEST_F(StoredDriveTest, TheStoredImageIsMountedAtTheStoredLetterOnlyWhenAskedFor) {
    ASSERT_EQ(key.SetString("Drive", "k"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString("Image", "/data/drive.img"), ERROR_SUCCESS);
    std::string drive;
    // Not mounted: the call returns false yet still hands back the stored letter as written,
    // lowercase included.
    EXPECT_FALSE(IsStoredDriveMounted(drive));
    EXPECT_EQ(drive, "k");

    // MountWhenStartup missing or 0: nothing is mounted without asking.
    EXPECT_FALSE(MountStoredDrive());
    ASSERT_EQ(key.SetDWORD("MountWhenStartup", 0), ERROR_SUCCESS);
    EXPECT_FALSE(MountStoredDrive());
    // Neither a missing nor a zero MountWhenStartup reaches the driver.
    EXPECT_TRUE(disk.Calls().empty());

    ASSERT_EQ(key.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
    EXPECT_TRUE(MountStoredDrive());
    ASSERT_FALSE(disk.Calls().empty());
    // The first driver request opens the image, carrying exactly the encoding MakeImageOpenRequest
    // produces for the stored path.
    EXPECT_EQ(disk.Calls()[0].Code, IOCTL_FILE_DISK_OPEN_FILE);
    EXPECT_EQ(disk.Calls()[0].Input, MakeImageOpenRequest("/data/drive.img").Encode());
    // The lowercase stored "k" ends up as drive K: pointing at virtual disk 0.
    EXPECT_EQ(paths::QueryDosDevice("K:"), "\\Device\\kestrunefd\\kestrunefd0");
    std::string stored;
    // After mounting, the stored letter is written back in uppercase.
    EXPECT_EQ(key.QueryString("Drive", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, "K");
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(StoredDriveTest, ALetterLeftBehindByAGoneVirtualDiskCountsAsNotMounted) {
    ASSERT_EQ(key.SetString("Drive", "K"), ERROR_SUCCESS);
    // The letter names virtual disk 0, but nothing is mounted there (the
    // fake driver mounts nothing, as a driver that ended left it).
    ASSERT_TRUE(paths::DefineDosDevice(paths::DDD_RAW_TARGET_PATH,
                                       "K:", "\\Device\\kestrunefd\\kestrunefd0"));
    std::string drive;
    EXPECT_FALSE(IsStoredDriveMounted(drive));
    // The query result is tested as a bool: after the call, K: has no mapping left.
    EXPECT_FALSE(paths::QueryDosDevice("K:")) << "the stale letter is removed";

    // A letter for a folder is a drive that is there.
    ASSERT_TRUE(paths::DefineDosDevice(paths::DDD_RAW_TARGET_PATH, "K:", root.MakeDir("k")));
    EXPECT_TRUE(IsStoredDriveMounted(drive));
    EXPECT_EQ(drive, "K");
}

TEST_F(StoredDriveTest, WithoutAnImageTheUserIsToldAndNothingIsMounted) {
    ASSERT_EQ(key.SetString("Drive", "K"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD("MountWhenStartup", 1), ERROR_SUCCESS);
    EXPECT_FALSE(MountStoredDrive());
    // Waits for the one box to open before its text is read.
    ASSERT_TRUE(boxes->WaitForOpened(1));
    EXPECT_EQ(boxes->Boxes()[0].text, "Cannot locate image file");
    EXPECT_TRUE(disk.Calls().empty());
}

// Signals of org.kestrune.Drives seen on the bus, as "Member arg arg".
class SignalWatch {
public:
    explicit SignalWatch(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        // Only signals of the drives interface are recorded; each is reduced to its member name
        // plus up to two string arguments.
        slot_ = connection_->addMatch("type='signal',interface='org.kestrune.Drives'",
                                      [this](sdbus::Message& m) {
                                          std::string text = m.getMemberName();
                                          std::string a, b;
                                          // GlobalEvents is read by name only; every other member
                                          // is read for two strings.
                                          if (text != "GlobalEvents")
                                              m >> a >> b;
                                          // A signal whose first string is empty is recorded by
                                          // its name alone.
                                          if (!a.empty())
                                              text += " " + a + " " + b;
                                          std::lock_guard<std::mutex> lock(mutex_);
                                          seen_.push_back(text);
                                          changed_.notify_all();
                                      });
        // The handler runs on the event-loop thread, which is why seen_ is guarded by mutex_ and
        // changes are announced on changed_.
        connection_->enterEventLoopAsync();
    }
    ~SignalWatch() { connection_->leaveEventLoop(); }

    // Waits at most ten seconds and returns whatever was seen, so a short list shows up in the
    // comparison rather than as a hang.
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    sdbus::Slot slot_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> seen_;
};

TEST_F(StoredDriveTest, ArrivalAndRemovalOfTheDriveAreSignalledOnTheSessionBus) {
    bus::testing::PrivateBus privateBus;
    ASSERT_TRUE(privateBus.Start()) << privateBus.Error();
    // The watch subscribes before anything is mounted.
    SignalWatch watch(privateBus.Address());
    {
        // DriveNotices lives only for this block, around one mount and one unmount of K.
        DriveNotices notices;
        const ImageOpenRequest request = MakeImageOpenRequest("/data/drive.img");
        ASSERT_TRUE(MountImage(0, &request, 'K'));
        ASSERT_TRUE(UnmountImage('K', TRUE));
    }
    const std::string mountPoint = paths::MountPoint('K');
    // Expected in this order: arrival, GlobalEvents, then removal, both drive signals carrying
    // "K:" and K's mount point.
    EXPECT_EQ(watch.WaitFor(3),
              (std::vector<std::string>{"DriveArrival K: " + mountPoint, "GlobalEvents",
                                        "DriveRemoval K: " + mountPoint}));
}

// The session bus address points at a socket path that cannot exist; building the notifier and
// sending through it must simply return, so the test passes by ending.
TEST(DriveNoticesTest, WithoutASessionBusNothingIsSentAndNothingWaits) {
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The value is copied because setenv may overwrite the storage getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    {
        auto notifier = MakeBusVolumeNotifier();
        notifier->DeviceChange(DBT_DEVICEARRIVAL, MakeVolumeNotice(10));
        notifier->GlobalEvents();
    }
    // The caller's environment is put back: the old address restored, or the variable removed if
    // it was unset.
    if (old)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
} // namespace kestrune
