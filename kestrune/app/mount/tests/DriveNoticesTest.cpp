// The drive notices on the session bus, for drives made and removed through
// an in-process virtual-disk driver.
#include "kestrune/app/mount/DriveNotices.h"
#include "kestrune/app/mount/ImageMount.h"

#include "platform/bus/testing/PrivateBus.h"
#include "platform/filedisk/testing/FakeFileDisk.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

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

// Signals of org.kestrune.Drives seen on the bus, as "Member arg arg".
class SignalWatch {
public:
    // Opens its own connection at address and records every signal of the interface; the handler
    // runs on the connection's event-loop thread, hence the mutex.
    explicit SignalWatch(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
        slot_ = connection_->addMatch("type='signal',interface='org.kestrune.Drives'",
                                      [this](sdbus::Message& m) {
                                          // Arrival and removal carry two strings and GlobalEvents
                                          // none, so arguments are read only for the first two; a
                                          // non-empty a appends " a b".
                                          std::string text = m.getMemberName();
                                          std::string a, b;
                                          if (text != "GlobalEvents")
                                              m >> a >> b;
                                          if (!a.empty())
                                              text += " " + a + " " + b;
                                          std::lock_guard<std::mutex> lock(mutex_);
                                          seen_.push_back(text);
                                          changed_.notify_all();
                                      });
        connection_->enterEventLoopAsync();
    }
    // Leaving the event loop in the destructor body stops the handler before the members it
    // touches are destroyed.
    ~SignalWatch() { connection_->leaveEventLoop(); }

    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits at most ten seconds; on timeout the shorter list comes back and the caller's
        // comparison fails.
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

TEST(DriveNoticesTest, ArrivalAndRemovalOfTheDriveAreSignalledOnTheSessionBus) {
    paths::testing::TempRoot root;
    FakeFileDisk disk;
    bus::testing::PrivateBus privateBus;
    ASSERT_TRUE(privateBus.Start()) << privateBus.Error();
    SignalWatch watch(privateBus.Address());
    {
        // The notifier exists only inside this block, so the signals come from this one mount and
        // unmount, and it is removed before the wait below.
        DriveNotices notices;
        const ImageOpenRequest request = MakeImageOpenRequest("/data/drive.img");
        ASSERT_TRUE(MountImage(0, &request, 'K'));
        ASSERT_TRUE(UnmountImage('K', TRUE));
    }
    const std::string mountPoint = paths::MountPoint('K');
    // MountImage sends arrival and then a global refresh; UnmountImage sends only the removal,
    // giving three signals in this order.
    EXPECT_EQ(watch.WaitFor(3),
              (std::vector<std::string>{"DriveArrival K: " + mountPoint, "GlobalEvents",
                                        "DriveRemoval K: " + mountPoint}));
}

// The session bus ending under a running program (the desktop session
// closing) ends nothing: later notices are simply not sent.
TEST(DriveNoticesTest, TheSessionBusGoingAwayEndsNothing) {
    paths::testing::TempRoot root;
    FakeFileDisk disk;
    bus::testing::PrivateBus privateBus;
    ASSERT_TRUE(privateBus.Start()) << privateBus.Error();
    DriveNotices notices;
    const ImageOpenRequest request = MakeImageOpenRequest("/data/drive.img");
    ASSERT_TRUE(MountImage(0, &request, 'K'));
    // The bus stops while the notifier still holds its connection, so the removal signal at
    // unmount has nowhere to go.
    privateBus.Stop();
    // The sender's connection sees the bus close at once; give it a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The unmount must still succeed: losing the bus neither fails nor blocks it.
    EXPECT_TRUE(UnmountImage('K', TRUE));
}

TEST(DriveNoticesTest, WithoutASessionBusNothingIsSentAndNothingWaits) {
    // The address is saved and restored so that later tests see the environment unchanged.
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = old ? old : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    {
        // The notifier is built against an address where no bus listens; the test passes when
        // construction, both sends and destruction return without throwing.
        auto notifier = MakeBusVolumeNotifier();
        notifier->DeviceChange(DBT_DEVICEARRIVAL, MakeVolumeNotice(10));
        notifier->GlobalEvents();
    }
    if (old)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
} // namespace kestrune
