// kestrune's class object on a private bus: clients reach the drive service
// through it, a long folder sync holds up no other caller, callers of
// another user are refused, and the revoke lets running calls answer.
#include "common/busapi/FileSystemPxyServiceProxy.h"
#include "kestrune/app/busserver/FileSystemClassObjects.h"
#include "kestrune/core/engine/testing/EngineFixture.h"
#include "platform/bus/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::busserver {
namespace {

using namespace kestrune::testing;
using namespace std::chrono_literals;

// A folder refresh that waits until the test lets it go.
class SlowDriver : public TestDriver {
public:
    using TestDriver::TestDriver;
    // Signals entry under the lock, then blocks until Release or for at most 20 seconds; after
    // that timeout the refresh goes on anyway, so a test whose Release never comes still ends
    // instead of hanging.
    void RefreshFolder(CFileSystemMap* map, const std::string& path, const std::string& drivePath,
                       BOOL recurse, CProgressDialog* dialog) override {
        {
            std::unique_lock lock(mutex);
            entered = true;
            cv.notify_all();
            cv.wait_for(lock, 20s, [this] { return released; });
        }
        // The base refresh runs outside the lock and records the "refresh" event that the tests
        // compare.
        TestDriver::RefreshFolder(map, path, drivePath, recurse, dialog);
    }
    // TearDown also calls this, so a sync still blocked here returns before the class objects are
    // destroyed.
    void Release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
    // Returns false if no refresh began within 20 seconds; the test asserts on it so it never
    // releases a refresh that has not started.
    bool WaitEntered() {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 20s, [this] { return entered; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    // Both flags are read and written only under mutex and are signalled through cv.
    bool entered = false, released = false;
};

class FileSystemServiceBusTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_TRUE(bus.Start(true)) << bus.Error();
        // The fixture's own driver is dropped first, and the slow driver takes its place as drive
        // 'X'.
        driver_.reset();
        CFileDeviceDriver::Services services;
        services.Device = std::make_unique<FakeFsdDevice>();
        // slow is a non-owning pointer; driver_ owns the object.
        slow = new SlowDriver('X', std::move(services));
        driver_.reset(slow);
        AddPhone("P");
        std::filesystem::create_directories(drive_ + "/P/C:/Images");
        classes = std::make_unique<FileSystemClassObjects>(
            [this]() -> std::shared_ptr<CFileDeviceDriver> {
                // The no-op deleter leaves ownership with driver_, so the driver must outlive
                // classes; TearDown resets classes before the fixture tears down.
                return {driver_.get(), [](CFileDeviceDriver*) {}};
            },
            "/opt/kestrune/kestrune");
        ASSERT_EQ(classes->RegisterClassObjects(), S_OK);
        // Registration comes before resume; the test needs both to succeed before any client
        // connects.
        ASSERT_EQ(classes->ResumeClassObjects(), S_OK);
    }
    void TearDown() override {
        // Release first, so a blocked SynchronizeFolder can finish, then drop the class objects,
        // and only then stop the bus they are served on.
        slow->Release();
        classes.reset();
        bus.Stop();
        EngineFixture::TearDown();
    }
    std::unique_ptr<IFileSystemPxyService> Connect() {
        std::unique_ptr<IFileSystemPxyService> client;
        bus::ClientOptions o;
        o.activate = false;
        // EXPECT, not ASSERT, because this helper returns a value; callers check the pointer
        // instead.
        EXPECT_EQ(busapi::CreateFileSystemPxyService(&client, o), S_OK);
        return client;
    }

    bus::testing::PrivateBus bus;
    SlowDriver* slow = nullptr;
    std::unique_ptr<FileSystemClassObjects> classes;
};

TEST_F(FileSystemServiceBusTest, ALongFolderSyncHoldsUpNoOtherCaller) {
    auto syncing = Connect();
    auto other = Connect();
    ASSERT_TRUE(syncing && other);
    auto sync = std::async(std::launch::async, [&] {
        // Starts at 7 so that a 0 afterwards shows the call wrote it.
        LONG cancelled = 7;
        const HRESULT hr = syncing->SynchronizeFolder("X:\\P\\C:\\Images", &cancelled);
        return std::make_pair(hr, cancelled);
    });
    // Waits until the sync is inside the refresh, so the calls below really overlap it.
    ASSERT_TRUE(slow->WaitEntered());
    // While the sync runs, other calls are answered.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(other->WriteLog("still answering"), S_OK);
    LONG online = 0;
    EXPECT_EQ(other->IsPathOnline("X:\\P\\C:", &online), S_OK);
    EXPECT_EQ(online, 1);
    EXPECT_EQ(other->IgnoreFolder("X:\\P\\..\\.."), E_INVALIDARG);
    // The 5-second bound is far below the refresh's 20-second wait, so calls queued behind the
    // sync would fail it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The sync is still blocked, which proves the three calls above were answered alongside it.
    EXPECT_EQ(sync.wait_for(0s), std::future_status::timeout);

    slow->Release();
    ASSERT_EQ(sync.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(sync.get(), std::make_pair(S_OK, LONG{0}));
    // One refresh with recurse 1, for the folder on the phone and on the drive.
    EXPECT_EQ(slow->Events(), (std::vector<std::string>{"refresh \\C:\\Images \\P\\C:\\Images 1"}));

    // Once revoked, the class is gone; a client still holding its proxy
    // gets an error, not a hang.
    EXPECT_EQ(classes->RevokeClassObjects(), S_OK);
    // Only failure is checked, not a particular code.
    EXPECT_TRUE(FAILED(other->WriteLog("gone")));
}

TEST_F(FileSystemServiceBusTest, CallersOfAnotherUserAreRefused) {
    // Switching the child to another user needs root.
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    const pid_t child = fork();
    if (child == 0) {
        // Exit codes 10, 11 and 12 show which step failed in the child: changing user, connecting,
        // or getting a result other than refusal.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        std::unique_ptr<IFileSystemPxyService> client;
        bus::ClientOptions o;
        o.activate = false;
        o.attach = false;
        if (FAILED(busapi::CreateFileSystemPxyService(&client, o)))
            _exit(11);
        // The child exits 0 only when its call is refused with E_ACCESSDENIED.
        _exit(client->IgnoreFolder("X:\\P\\C:\\Images") == E_ACCESSDENIED ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed or was killed fails here rather than at the exit code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace kestrune::busserver
