// The engine around the driver link: deferred work between polls, the
// pending drive sync, the file systems at shutdown, the LockRefresh timer.
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/driver/testing/DriverFakes.h"
#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "platform/fsd/FakeFsdDevice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

using FakeClock = kestrune::testing::FakeDriverClock;
using FakeDisplay = kestrune::testing::FakeConnectionDisplay;

// Records the one timer the driver sets: its period and callback, which tests call by hand to make
// a tick. It returns the fixed id 7, and KillTimer records the id it is given.
class FakeTimers : public ITimerService {
public:
    TimerId SetTimer(unsigned periodMs, std::function<void()> proc) override {
        period = periodMs;
        this->proc = std::move(proc);
        // The fixed id lets the LockRefresh test check that destroying a driver kills the very
        // timer it was handed.
        return 7;
    }
    void KillTimer(TimerId id) override { killed = id; }
    unsigned period = 0;
    std::function<void()> proc;
    TimerId killed = 0;
};

// A command that counts its runs and can act while it runs.
class CountingCommand : public IFileCommand {
public:
    explicit CountingCommand(std::atomic<int>& runs, std::function<void()> during = {})
        : runs_(runs), during_(std::move(during)) {}
    // during_ runs before the count rises, so a test can act while the command is still running.
    // The replacement test uses this to refill the pending slot from inside the first command.
    BOOL Execute() override {
        if (during_) {
            during_();
        }
        ++runs_;
        return TRUE;
    }

private:
    std::atomic<int>& runs_;
    std::function<void()> during_;
};

// Answers each request from results by its type, or STATUS_SUCCESS when the type has no entry. It
// records every request served as a type and path pair. served is written on the request-loop
// thread, so it is guarded by mutex.
class TestDriver : public CFileDeviceDriver {
public:
    using CFileDeviceDriver::CFileDeviceDriver;
    BOOL OnStart() override { return TRUE; }

    std::map<DWORD, NTSTATUS> results; // by request type
    DWORD throwOn = 0;
    std::mutex mutex;
    std::vector<std::pair<DWORD, std::string>> served;

protected:
    NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path, FsdRequest&) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            served.emplace_back(request.RequestType, path);
        }
        // A request whose type equals throwOn makes the dispatch throw after it has been recorded.
        if (request.RequestType == throwOn) {
            throw std::runtime_error("dispatch failed");
        }
        auto it = results.find(request.RequestType);
        return it == results.end() ? STATUS_SUCCESS : it->second;
    }
};

class DriverTest : public ::testing::Test {
protected:
    // When readable is false no ReadLockRefresh is set, so the driver uses its own period (120000
    // in the cases table). fake is a raw pointer into the device the driver owns, so it is valid
    // only while that driver lives.
    std::unique_ptr<TestDriver> Make(DWORD lockRefresh = 0, bool readable = false) {
        auto device = std::make_unique<FakeFsdDevice>();
        fake = device.get();
        CFileDeviceDriver::Services s;
        s.Device = std::move(device);
        s.Clock = &clock;
        s.Timers = &timers;
        if (readable) {
            // The reader always reports success with the fixed value.
            s.ReadLockRefresh = [lockRefresh](DWORD& v) {
                v = lockRefresh;
                return true;
            };
        }
        return std::make_unique<TestDriver>(&display, 'X', std::move(s));
    }

    // Enters map under name in the driver's root-folder table.
    static void Enter(CFileDeviceDriver& driver, const std::string& name, CFileSystemMap* map) {
        const EngineLock held = driver.GetEngineState().LockEngine();
        driver.GetEngineState().GetRootFolderTable(held)[name] = map;
    }
    static std::size_t TableSize(CFileDeviceDriver& driver) {
        const EngineLock held = driver.GetEngineState().LockEngine();
        return driver.GetEngineState().GetRootFolderTable(held).size();
    }

    // Lets the request loop poll a few more times with nothing to serve
    // (running the deferred work in between), then ends it.
    void EndAfterIdlePolls(CFileDeviceDriver& driver, std::thread& loop) {
        // Waits until the device sits idle in a get with nothing to serve. It then spins until at
        // least three more waits have passed, so the deferred work between polls has had passes to
        // run, before it stops the loop.
        const int waits = fake->WaitCount();
        const bool idle = fake->WaitForIdleGet(20s);
        while (idle && fake->WaitCount() < waits + 3) {
            std::this_thread::yield();
        }
        driver.SetRunning(FALSE);
        loop.join();
        // The assertion comes after the join: a fatal failure returns early, and destroying a
        // thread that is still joinable calls std::terminate.
        ASSERT_TRUE(idle);
    }

    FakeClock clock;
    FakeDisplay display;
    FakeTimers timers;
    FakeFsdDevice* fake = nullptr;
};

} // namespace

// The first pending command replaces the slot while it runs. Because RunPendingDriveSync took it
// out first, that exchange finds the slot empty, and the replacement runs on a later pass between
// polls.
TEST_F(DriverTest, APendingDriveSyncRunsOnceBetweenPollsAndMayBeReplacedWhileRunning) {
    auto driver = Make();
    std::atomic<int> firstRuns{0}, secondRuns{0}, queued{0};
    std::unique_ptr<IFileCommand> replacedDuringRun;
    std::mutex m;
    std::condition_variable cv;
    CEngineState& engine = driver->GetEngineState();
    engine.ExchangePendingDriveSync(std::make_unique<CountingCommand>(firstRuns, [&] {
        // A new request while the first runs: the slot is already free.
        replacedDuringRun = engine.ExchangePendingDriveSync(
            std::make_unique<CountingCommand>(secondRuns, [&] { cv.notify_all(); }));
    }));
    driver->QueueFileCommand(std::make_unique<CountingCommand>(queued));
    std::thread loop([&] { driver->RequestLoop(); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The second command's during notifies cv. The predicate plus the timeout keep the wait
        // bounded even if that notification comes before the wait starts.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return secondRuns.load() == 1; }));
    }
    ASSERT_NO_FATAL_FAILURE(EndAfterIdlePolls(*driver, loop));
    EXPECT_EQ(replacedDuringRun, nullptr);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(queued, 1);
    EXPECT_FALSE(engine.HasPendingDriveSync());
}

// Shutdown calls NotifyDisconnected once on each entered file system, empties the table and sends
// IOCTL_FSD_STOP as its last code. After that the table still takes entries and refreshes locks.
TEST_F(DriverTest, ShutdownNotifiesFileSystemsAndKeepsTheTableUsable) {
    auto driver = Make();
    CFileSystemMap mapP("{P}", driver.get()), mapQ("{Q}", driver.get());
    kestrune::testing::FakeFileSystem p("P", &mapP), q("Q", &mapQ);
    mapP.SetFileSystem(&p);
    mapQ.SetFileSystem(&q);
    Enter(*driver, "P", &mapP);
    Enter(*driver, "Q", &mapQ);

    EXPECT_TRUE(driver->Shutdown());
    EXPECT_EQ(p.Count("NotifyDisconnected"), 1);
    EXPECT_EQ(q.Count("NotifyDisconnected"), 1);
    EXPECT_EQ(TableSize(*driver), 0u);
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);

    // A phone attached after the stop is entered as usual.
    Enter(*driver, "P", &mapP);
    driver->RefreshLocks();
    EXPECT_EQ(p.Count("RefreshLock"), 1);
    CloseDriverDevice(driver.get()); // nothing left to close
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
}

// The device is closed before the driver is built and no timer service is given. IsRunning is
// false, and RequestLoop returns without one sleep on the clock and leaves the table empty.
TEST_F(DriverTest, WithoutADriverTheLoopEndsAtOnce) {
    auto device = std::make_unique<FakeFsdDevice>();
    device->Close();
    CFileDeviceDriver::Services s;
    s.Device = std::move(device);
    s.Clock = &clock;
    TestDriver driver(nullptr, 'X', std::move(s));
    EXPECT_FALSE(driver.IsRunning());
    driver.RequestLoop();
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(TableSize(driver), 0u);
}

// An unreadable setting, or a value below 1000, gives 120000. A value of 1000 or more is taken as
// it is: 999 gives 120000, 1000 gives 1000.
TEST_F(DriverTest, LockRefreshTimerPeriodAndTicks) {
    struct {
        bool readable;
        DWORD value;
        unsigned period;
    } cases[] = {{false, 0, 120000},
                 {true, 0, 120000},
                 {true, 999, 120000},
                 {true, 1000, 1000},
                 {true, 300000, 300000}};
    for (const auto& c : cases) {
        auto driver = Make(c.value, c.readable);
        EXPECT_EQ(timers.period, c.period) << c.value;
        // Destroying each driver kills timer 7 before the next Make overwrites the shared timers
        // fake.
        driver.reset();
        EXPECT_EQ(timers.killed, 7u);
    }

    auto driver = Make();
    CFileSystemMap mapP("{P}", driver.get()), mapQ("{Q}", driver.get());
    kestrune::testing::FakeFileSystem p("P", &mapP), q("Q", &mapQ);
    mapP.SetFileSystem(&p);
    mapQ.SetFileSystem(&q);
    // An offline phone's lock is never refreshed; the end of the test expects q's count to stay at
    // 0.
    q.SetOffline(TRUE);
    Enter(*driver, "P", &mapP);
    Enter(*driver, "Q", &mapQ);

    // A tick never waits for the engine (here held by another thread, as a
    // transfer holds it): it only marks the refresh as due, and ticks while
    // the engine is busy make one refresh.
    std::promise<void> release;
    std::promise<void> held;
    // held makes sure the engine lock is taken before the ticks fire; release frees it afterwards.
    std::thread busy([&] {
        const EngineLock lock = driver->GetEngineState().LockEngine();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    // The ticks run on their own thread. A tick that blocked on the engine lock then shows as a
    // timeout instead of stalling the test thread.
    auto ticks = std::async(std::launch::async, [&] {
        timers.proc();
        timers.proc();
    });
    EXPECT_EQ(ticks.wait_for(20s), std::future_status::ready) << "a tick waited for the engine";
    EXPECT_EQ(p.Count("RefreshLock"), 0);
    release.set_value();
    busy.join();

    // The request thread rewrites the online phones' locks between polls.
    std::thread loop([&] { driver->RequestLoop(); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Polls against a deadline; the two ticks made while the engine was busy must give exactly one
    // refresh, which is checked after the loop ends.
    while (p.Count("RefreshLock") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NO_FATAL_FAILURE(EndAfterIdlePolls(*driver, loop));
    EXPECT_EQ(p.Count("RefreshLock"), 1);
    EXPECT_EQ(q.Count("RefreshLock"), 0);
}
