// The headless engine against the real kestrunefsd: it starts the daemon it
// needs, hands the drive's requests to the driver link, and on stop ends only
// what it started.
#include "kestrune/app/engine/HeadlessEngine.h"
#include "kestrune/app/engine/HeadlessDisplay.h"
#include "kestrune/core/driver/DriverSemaphore.h"

#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kestrune::engine {
namespace {

// Test driver: OnStart always succeeds, and DispatchIrj records each request's path and answers
// STATUS_SUCCESS. The mutex serialises recording against Paths, so the test thread can read while
// requests are still being dispatched.
class RecordingDriver : public CFileDeviceDriver {
public:
    RecordingDriver(IConnectionDisplay* d, char letter) : CFileDeviceDriver(d, letter) {}
    BOOL OnStart() override { return TRUE; }
    // Returns a copy taken under the lock, so callers can iterate it without holding the mutex.
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }

protected:
    NTSTATUS DispatchIrj(const FsdRequest&, const std::string& path, FsdRequest&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
        return STATUS_SUCCESS;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> paths_;
};

// The root folder "P" matches the backing_/P folder made in SetUp. Ownership of the driver passes
// to whoever calls the factory, so *made is a non-owning pointer that the test must not use after
// the engine lets the driver go.
DriverFactory Factory(RecordingDriver** made) {
    return [made](IConnectionDisplay* d, char letter) {
        auto driver = std::make_unique<RecordingDriver>(d, letter);
        driver->AddRootFolder("P");
        *made = driver.get();
        return std::unique_ptr<CFileDeviceDriver>(std::move(driver));
    };
}

// Until the request loop has its channel open the daemon runs operations
// locally; wait until a folder open is handed up.
bool WaitHandedUp(RecordingDriver* driver, const std::string& mount) {
    // Makes up to 500 tries, about 5 s of sleeps plus the ls time. Each ls of the mount's P folder
    // opens that folder, which gives the daemon a request to hand up.
    for (int i = 0; i < 500 && driver->Paths().empty(); ++i) {
        fsd::testing::RunShell("ls '" + mount + "/P' >/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !driver->Paths().empty();
}

// Whether some open file holds the single-instance guard (a lock taken
// through another open of the file conflicts also within this process).
bool GuardHeld() {
    // Probes through a separate open and a non-blocking exclusive flock. A failed lock counts as
    // held. A file that cannot be opened counts as not held.
    const int fd = ::open(DriverSemaphorePath().c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Written by the GuardWatchingDriver destructor and read after Stop, so it shows whether the guard
// was still taken at the moment the driver was destroyed.
bool g_guardHeldWhenDestroyed = false;

struct GuardWatchingDriver : RecordingDriver {
    using RecordingDriver::RecordingDriver;
    ~GuardWatchingDriver() override { g_guardHeldWhenDestroyed = GuardHeld(); }
};

// Signal 0 only checks that the process exists. The pid > 0 test keeps 0 and negative values from
// addressing process groups.
bool Alive(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) == 0;
}

class HeadlessEngineTest : public ::testing::Test {
protected:
    // Skips the whole fixture unless /dev/fuse is writable, because every test mounts through it.
    void SetUp() override {
        if (::access("/dev/fuse", W_OK) != 0)
            GTEST_SKIP() << "/dev/fuse is not available";
        backing_ = root_.MakeDir("backing");
        mount_ = root_.MakeDir("mount");
        std::filesystem::create_directories(backing_ + "/P");
    }

    paths::testing::TempRoot root_;
    std::string backing_, mount_;
    HeadlessDisplay display_{nullptr};
};

TEST_F(HeadlessEngineTest, StartsTheDaemonServesRequestsAndEndsWhatItStarted) {
    HeadlessEngine engine;
    RecordingDriver* driver = nullptr;
    std::string error;
    auto o =
        ParseEngineOptions({"--backing", backing_, "--mount", mount_, "--letter", "X"}, &error);
    ASSERT_TRUE(engine.Start(*o, &display_, Factory(&driver), &error)) << error;
    // The pid is read before Stop so that the test can check afterwards that this process is gone.
    const pid_t pid = engine.Daemon().Pid();
    ASSERT_TRUE(Alive(pid));
    EXPECT_TRUE(mounts::IsMountPoint(mount_));
    EXPECT_EQ(paths::DriveRoot('X', paths::DriveView::Engine), backing_);

    ASSERT_TRUE(WaitHandedUp(driver, mount_));
    ASSERT_EQ(fsd::testing::RunShell("mkdir '" + mount_ + "/P/Docs'"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(backing_ + "/P/Docs"));
    const auto seen = driver->Paths();
    // Requests reach the driver as backslash paths rooted at the drive, so mkdir of mount/P/Docs
    // arrives as "\P\Docs".
    EXPECT_NE(std::find(seen.begin(), seen.end(), "\\P\\Docs"), seen.end());

    engine.Stop();
    EXPECT_FALSE(Alive(pid));
    EXPECT_FALSE(mounts::IsMountPoint(mount_));
    // After Stop the X: device name no longer resolves.
    EXPECT_FALSE(paths::QueryDosDevice("X:"));
}

// The guard is given up only after the driver link is gone, so no second
// engine can start while this one still serves the drive.
TEST_F(HeadlessEngineTest, StopReleasesTheGuardLast) {
    HeadlessEngine engine;
    std::string error;
    auto o = ParseEngineOptions({"--backing", backing_, "--mount", mount_}, &error);
    // No root folder is added; this test only watches the order of teardown.
    const DriverFactory factory = [](IConnectionDisplay* d, char letter) {
        return std::unique_ptr<CFileDeviceDriver>(std::make_unique<GuardWatchingDriver>(d, letter));
    };
    ASSERT_TRUE(engine.Start(*o, &display_, factory, &error)) << error;
    EXPECT_TRUE(GuardHeld());
    engine.Stop();
    // True means the driver was destroyed while the guard was still held, so the guard was
    // released after the driver link ended.
    EXPECT_TRUE(g_guardHeldWhenDestroyed);
    EXPECT_FALSE(GuardHeld());
}

TEST_F(HeadlessEngineTest, LeavesADaemonItFoundRunning) {
    fsd::testing::FsdDaemonProcess daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(backing_, mount_, root_.path(), &error)) << error;
    {
        HeadlessEngine engine;
        RecordingDriver* driver = nullptr;
        auto o = ParseEngineOptions({"--backing", backing_, "--mount", mount_}, &error);
        ASSERT_TRUE(engine.Start(*o, &display_, Factory(&driver), &error)) << error;
        // The daemon was started by the test itself, so the engine reports that it did not start
        // one.
        EXPECT_FALSE(engine.Daemon().Started());
        EXPECT_TRUE(WaitHandedUp(driver, mount_));
    }
    EXPECT_TRUE(Alive(daemon.Pid()));
    EXPECT_TRUE(mounts::IsMountPoint(mount_));
}

TEST_F(HeadlessEngineTest, NoDriverLinkEndsTheStartedDaemon) {
    HeadlessEngine engine;
    std::string error;
    auto o = ParseEngineOptions({"--backing", backing_, "--mount", mount_}, &error);
    // A factory that yields no driver makes Start fail, and the daemon Start brought up must be
    // ended again, leaving no mount and nothing for FsdProbe to find.
    const DriverFactory none = [](IConnectionDisplay*, char) {
        return std::unique_ptr<CFileDeviceDriver>();
    };
    EXPECT_FALSE(engine.Start(*o, &display_, none, &error));
    EXPECT_EQ(error, "Cannot start File Sytem Driver Service!");
    EXPECT_FALSE(mounts::IsMountPoint(mount_));
    EXPECT_FALSE(FsdProbe());
}

} // namespace
} // namespace kestrune::engine
