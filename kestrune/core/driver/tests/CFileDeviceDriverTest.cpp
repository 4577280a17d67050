/*
 * Tests CFileDeviceDriver through its Services. A FakeFsdDevice stands for the control device,
 * FakeClock for time and pauses, and FakeTimers for the lock-refresh timer. Make builds a
 * TestDriver and keeps a raw pointer to the device it hands over. A test queues requests on the
 * fake, runs RequestLoop on its own thread and ends it with SetRunning(FALSE) before join. Results
 * are read back from the fake's codes, replies and control calls, and from what TestDriver served.
 */
#include "kestrune/core/driver/CFileDeviceDriver.h"
#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "platform/fsd/FakeFsdDevice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <stdexcept>
#include <thread>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Time stands at 1000 until a test sets now; Sleep only counts and yields, so the loop's pauses
// cost nothing and can be counted.
class FakeClock : public IDriverClock {
public:
    std::int64_t Now() override { return now.load(); }
    void Sleep(int) override {
        ++sleeps;
        std::this_thread::yield();
    }
    std::atomic<std::int64_t> now{1000};
    std::atomic<int> sleeps{0};
};

class FakeDisplay : public IConnectionDisplay {
public:
    void SetConnected() override {}
    void SetDisconnected() override { ++disconnected; }
    void SetStatusText(const std::string&) override {}
    BOOL IsBusy() override { return FALSE; }
    void SetBusy(BOOL) override {}
    void ShowBalloon(const std::string&, DWORD, DWORD) override {}
    void* GetWindow() override { return nullptr; }
    void RequestRestart() override {}
    int disconnected = 0;
};

// Keeps the timer instead of running it, so the test reads its period and fires proc by hand.
// Every timer gets id 7, so killed == 7 shows that the driver killed the timer it made.
class FakeTimers : public ITimerService {
public:
    TimerId SetTimer(unsigned periodMs, std::function<void()> proc) override {
        period = periodMs;
        this->proc = std::move(proc);
        return 7;
    }
    void KillTimer(TimerId id) override { killed = id; }
    unsigned period = 0;
    std::function<void()> proc;
    TimerId killed = 0;
};

// Records the last position shown; cancelled stands for the user giving up the exit wait.
class FakeCounter : public IShutdownCounter {
public:
    void SetPos(int p) override { pos = p; }
    void SetRange(int, int) override {}
    BOOL IsCancelled() override { return cancelled; }
    int pos = -1;
    BOOL cancelled = FALSE;
};

// A command that counts its runs and can act while it runs.
class CountingCommand : public IFileCommand {
public:
    // during runs before the count goes up, so a test can act while the command is still running.
    explicit CountingCommand(std::atomic<int>& runs, std::function<void()> during = {})
        : runs_(runs), during_(std::move(during)) {}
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

// OnStart succeeds without work. DispatchIrj records each type and path under mutex, as it runs on
// the loop thread. It throws for throwOn and otherwise answers from results, STATUS_SUCCESS when
// the type is absent.
class TestDriver : public CFileDeviceDriver {
public:
    using CFileDeviceDriver::CFileDeviceDriver;
    BOOL OnStart() override { return TRUE; }

    std::map<DWORD, NTSTATUS> results; // by request type
    DWORD throwOn = 0;
    std::mutex mutex;
    std::vector<std::pair<DWORD, std::string>> served;

protected:
    NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            served.emplace_back(request.RequestType, path);
        }
        if (request.RequestType == throwOn) {
            throw std::runtime_error("dispatch failed");
        }
        auto it = results.find(request.RequestType);
        return it == results.end() ? STATUS_SUCCESS : it->second;
    }
};

class DriverTest : public ::testing::Test {
protected:
    // With readable false, ReadLockRefresh stays unset. With readable true, it yields lockRefresh
    // and reports success. fake is taken before the device moves, since the unique_ptr is empty
    // afterwards.
    std::unique_ptr<TestDriver> Make(DWORD lockRefresh = 0, bool readable = false) {
        auto device = std::make_unique<FakeFsdDevice>();
        fake = device.get();
        CFileDeviceDriver::Services s;
        s.Device = std::move(device);
        s.Clock = &clock;
        s.Timers = &timers;
        if (readable) {
            s.ReadLockRefresh = [lockRefresh](DWORD& v) {
                v = lockRefresh;
                return true;
            };
        }
        return std::make_unique<TestDriver>(&display, 'X', std::move(s));
    }
    static FsdRequest Request(DWORD id, DWORD type) {
        FsdRequest r;
        r.RequestId = id;
        r.RequestType = type;
        return r;
    }

    FakeClock clock;
    FakeDisplay display;
    FakeTimers timers;
    FakeFsdDevice* fake = nullptr;
};

} // namespace

TEST_F(DriverTest, ConstructionStartsTheDriverAndShowsDisconnected) {
    auto driver = Make();
    // Building the driver already sends START and shows it disconnected once. The root path is the
    // letter and a colon, and the last activity starts at the clock's 1000.
    EXPECT_EQ(fake->Codes(), std::vector<DWORD>{IOCTL_FSD_START});
    EXPECT_EQ(display.disconnected, 1);
    EXPECT_TRUE(driver->IsRunning());
    EXPECT_EQ(driver->GetRootPath(), "X:");
    EXPECT_EQ(driver->GetLastActivityTime(), 1000);
    EXPECT_EQ(driver->GetConnectionDisplay(), &display);
    driver->SetDriveLetter('Q');
    EXPECT_EQ(driver->GetRootPath(), "Q:");
    driver->SetTransferSpeed(4096);
    EXPECT_EQ(driver->GetTransferRate(), 4096u);
}

TEST_F(DriverTest, EveryRequestIsAnsweredOneAtATime) {
    auto driver = Make();
    driver->results[0x70] = STATUS_ACCESS_DENIED;
    driver->throwOn = 0x90;
    fake->PushRequest(Request(1, 0x40), u"\\P\\sub");
    fake->PushRequest(Request(2, 0x70), u"\\P\\a.txt");
    fake->PushRequest(Request(3, 0x90), u"\\P\\a?\\P\\b");
    fake->PushRequest(Request(4, 0x50), u"\\P\\\u00e9t\u00e9");
    FsdRequest bad = Request(5, 0x50); // an unpaired surrogate cannot name a file
    bad.Data = 1;
    bad.DataLength = 4;
    // Read as a UTF-16 unit, 00 D8 is 0xD800, so this request is answered without reaching
    // DispatchIrj, and served ends with 4 entries.
    fake->PushRawRequest(bad, {0x00, 0xD8, 0, 0});
    // Set before the loop starts, so every answer stamps 2000 as the last activity.
    clock.now = 2000;

    std::thread loop([&] { driver->RequestLoop(); });
    ASSERT_TRUE(fake->WaitForReplies(5, 20s));
    driver->SetRunning(FALSE);
    loop.join();

    auto replies = fake->Replies();
    ASSERT_EQ(replies.size(), 5u);
    // The throwing dispatch at index 2 is answered STATUS_UNSUCCESSFUL, and the loop goes on to
    // the next request.
    const NTSTATUS expected[] = {STATUS_SUCCESS, STATUS_ACCESS_DENIED, STATUS_UNSUCCESSFUL,
                                 STATUS_SUCCESS, STATUS_OBJECT_NAME_INVALID};
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].RequestId, i + 1);
        EXPECT_EQ(replies[i].Status, expected[i]) << i;
    }
    EXPECT_EQ(fake->MaxOutstanding(), 1);
    ASSERT_EQ(driver->served.size(), 4u);
    EXPECT_EQ(driver->served[2].second, "\\P\\a?\\P\\b");
    // The path reaches the dispatcher as UTF-8: each é is the two bytes C3 A9.
    EXPECT_EQ(driver->served[3].second, "\\P\\\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(driver->GetLastActivityTime(), 2000);
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
}

TEST_F(DriverTest, StopWhileARequestIsPendingEndsWithinOnePollAndSendsStop) {
    auto driver = Make();
    std::thread loop([&] { driver->RequestLoop(); });
    // With the loop waiting for a request that never comes, stopping must cost at most one more
    // wait, send no reply, end with STOP and leave the device closed.
    ASSERT_TRUE(fake->WaitForIdleGet(20s));
    const int waitsBefore = fake->WaitCount();
    driver->SetRunning(FALSE);
    loop.join();
    EXPECT_LE(fake->WaitCount() - waitsBefore, 1);
    EXPECT_TRUE(fake->Replies().empty());
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
    EXPECT_FALSE(driver->IsDeviceOpen());
}

// The drive-sync slot holds one command and is emptied before it runs. An exchange made during the
// run therefore returns nullptr, and the new command runs on a later pass; the queued command runs
// once too.
TEST_F(DriverTest, APendingDriveSyncRunsOnceBetweenPollsAndMayBeReplacedWhileRunning) {
    auto driver = Make();
    std::atomic<int> firstRuns{0}, secondRuns{0}, queued{0};
    std::unique_ptr<IFileCommand> replacedDuringRun;
    std::mutex m;
    std::condition_variable cv;
    driver->ExchangePendingDriveSync(std::make_unique<CountingCommand>(firstRuns, [&] {
        // A new request while the first runs: the slot is already free.
        replacedDuringRun = driver->ExchangePendingDriveSync(
            std::make_unique<CountingCommand>(secondRuns, [&] { cv.notify_all(); }));
    }));
    driver->QueueFileCommand(std::make_unique<CountingCommand>(queued));
    std::thread loop([&] { driver->RequestLoop(); });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return secondRuns.load() == 1; }));
    }
    const int waits = fake->WaitCount();
    ASSERT_TRUE(fake->WaitForIdleGet(20s));
    // Three more waits give any second run of a command the chance to show in the counts.
    while (fake->WaitCount() < waits + 3) {
        std::this_thread::yield();
    }
    driver->SetRunning(FALSE);
    loop.join();
    EXPECT_EQ(replacedDuringRun, nullptr);
    EXPECT_EQ(firstRuns, 1);
    EXPECT_EQ(secondRuns, 1);
    EXPECT_EQ(queued, 1);
    EXPECT_FALSE(driver->HasPendingDriveSync());
}

// Shutdown tells each mapped file system it is disconnected, empties the table and sends STOP.
// Entries added afterwards are still reached by RefreshLocks.
TEST_F(DriverTest, ShutdownNotifiesFileSystemsAndKeepsTheTableUsable) {
    auto driver = Make();
    CFileSystemMap mapP("{P}", driver.get()), mapQ("{Q}", driver.get());
    kestrune::testing::FakeFileSystem p("P", &mapP), q("Q", &mapQ);
    mapP.SetFileSystem(&p);
    mapQ.SetFileSystem(&q);
    driver->GetRootFolderTable()["P"] = &mapP;
    driver->GetRootFolderTable()["Q"] = &mapQ;

    EXPECT_TRUE(driver->Shutdown());
    EXPECT_EQ(p.Count("NotifyDisconnected"), 1);
    EXPECT_EQ(q.Count("NotifyDisconnected"), 1);
    EXPECT_TRUE(driver->GetRootFolderTable().empty());
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);

    // A phone attached after the stop is entered as usual.
    driver->GetRootFolderTable()["P"] = &mapP;
    driver->RefreshLocks();
    EXPECT_EQ(p.Count("RefreshLock"), 1);
    CloseDriverDevice(driver.get()); // nothing left to close
    EXPECT_EQ(fake->Codes().back(), IOCTL_FSD_STOP);
}

TEST_F(DriverTest, WithoutADriverTheLoopEndsAtOnce) {
    auto device = std::make_unique<FakeFsdDevice>();
    // The device is closed before the driver gets it, and no display or timers are given.
    // RequestLoop returns without a single pause and the table stays empty.
    device->Close();
    CFileDeviceDriver::Services s;
    s.Device = std::move(device);
    s.Clock = &clock;
    TestDriver driver(nullptr, 'X', std::move(s));
    EXPECT_FALSE(driver.IsRunning());
    driver.RequestLoop();
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_TRUE(driver.GetRootFolderTable().empty());
}

TEST_F(DriverTest, CheckIdleCountsWholeSecondsSinceTheLastAnswer) {
    auto driver = Make();
    // With no driver the static call reports idle. 10 seconds since 1000 is not idle yet and shows
    // position 10, while 11 is idle. A cancelled counter answers idle at once, even at 1001.
    EXPECT_TRUE(CFileDeviceDriver::CheckIdle(nullptr, nullptr));
    FakeCounter counter;
    clock.now = 1010;
    EXPECT_FALSE(driver->CheckIdle(&counter));
    EXPECT_EQ(counter.pos, 10);
    clock.now = 1011;
    EXPECT_TRUE(driver->CheckIdle(nullptr));
    const int sleeps = clock.sleeps;
    counter.cancelled = TRUE;
    clock.now = 1001;
    EXPECT_TRUE(driver->CheckIdle(&counter));
    EXPECT_EQ(clock.sleeps, sleeps); // no pause when the user gave up
}

TEST_F(DriverTest, RootFolderMessageCarriesTheLengthInCharacters) {
    auto driver = Make();
    // The name goes as 2-byte units in a 520-byte buffer of 260 units, with the backslash first.
    // OutLength counts characters, 2 for "\P".
    ASSERT_TRUE(driver->AddRootFolder("P"));
    auto calls = fake->ControlCalls();
    ASSERT_EQ(calls.back().Code, IOCTL_FSD_ADD_ROOT_FOLDER);
    EXPECT_EQ(calls.back().OutLength, 2u);
    ASSERT_EQ(calls.back().Buffer.size(), 520u);
    EXPECT_EQ(calls.back().Buffer[0], '\\');
    EXPECT_EQ(calls.back().Buffer[2], 'P');
    EXPECT_EQ(calls.back().Buffer[4], 0);

    // A 258-character name, 259 with the backslash, still leaves a unit for the terminator; 259
    // characters do not, and nothing is sent.
    EXPECT_TRUE(driver->AddRootFolder(std::string(258, 'a'))); // 259 with the backslash
    const std::size_t before = fake->ControlCalls().size();
    EXPECT_FALSE(driver->AddRootFolder(std::string(259, 'a'))); // refused, never cut
    EXPECT_EQ(fake->ControlCalls().size(), before);
}

// The period is the setting in milliseconds when it reads as 1000 or more. An unreadable setting,
// 0 or 999 gives 120000. Each destroyed driver kills its timer, id 7.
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
        driver.reset();
        EXPECT_EQ(timers.killed, 7u);
    }

    auto driver = Make();
    CFileSystemMap mapP("{P}", driver.get()), mapQ("{Q}", driver.get());
    kestrune::testing::FakeFileSystem p("P", &mapP), q("Q", &mapQ);
    mapP.SetFileSystem(&p);
    mapQ.SetFileSystem(&q);
    q.SetOffline(TRUE);
    driver->GetRootFolderTable()["P"] = &mapP;
    driver->GetRootFolderTable()["Q"] = &mapQ;
    // One tick refreshes P's lock and skips Q, which is offline.
    timers.proc();
    EXPECT_EQ(p.Count("RefreshLock"), 1);
    EXPECT_EQ(q.Count("RefreshLock"), 0);
}
