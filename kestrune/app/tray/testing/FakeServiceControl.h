#pragma once
// A file-system service for tests of the tray window: its driver link runs
// over the in-process control device with a clock the test moves, and a
// "request thread" that may ask for a restart the way the phone link does.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/app/tray/IFileSystemServiceControl.h"
#include "kestrune/app/tray/IMailFeedControl.h"
#include "kestrune/core/driver/IDriverClock.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"

namespace kestrune::testing {

// Time in milliseconds that only moves when told (or by a pause).
class ManualDriverClock : public IDriverClock {
public:
    std::int64_t Now() override { return ms_.load() / 1000; }
    void Sleep(int milliseconds) override {
        if (OnSleep)
            OnSleep();
        ms_ += milliseconds;
    }
    // Runs at every pause, on the pausing thread.
    std::function<void()> OnSleep;
    void SetSeconds(std::int64_t s) { ms_ = s * 1000; }
    std::int64_t Seconds() const { return ms_.load() / 1000; }

private:
    std::atomic<std::int64_t> ms_{1'000'000'000'000};
};

class TestDriverLink : public CFileDeviceDriver {
public:
    TestDriverLink(IConnectionDisplay* display, char letter, IDriverClock* clock);
    BOOL OnStart() override { return TRUE; }
};

class FakeServiceControl : public IFileSystemServiceControl {
public:
    ~FakeServiceControl() override { EndRequestThread(); }

    void StartFileSystemService(IConnectionDisplay* display) override;
    void StopFileSystemService() override;
    void RestartFileSystemService() override;
    std::shared_ptr<CFileDeviceDriver> GetDriver() override;

    // The running driver link as the test type.
    std::shared_ptr<TestDriverLink> Link();
    // "start", "stop", "restart", in order.
    std::vector<std::string> Calls() const;
    void ClearCalls();
    // The next started service's request thread asks once for a restart.
    void AskForRestartOnce() { askRestart_ = true; }
    ManualDriverClock& Clock() { return clock_; }
    // Runs inside a start, on the starting thread (tests look at the state).
    std::function<void()> OnStart;
    // Runs first thing in a stop, on the stopping thread: where the real
    // stop waits for the request being served.
    std::function<void()> OnStop;

private:
    void EndRequestThread();

    mutable std::mutex mutex_;
    ManualDriverClock clock_;
    std::shared_ptr<TestDriverLink> driver_;
    IConnectionDisplay* display_ = nullptr;
    std::vector<std::string> calls_;
    std::thread requestThread_;
    std::atomic<bool> stopRequests_{false};
    std::atomic<bool> askRestart_{false};
};

class RecordingMailFeed : public IMailFeedControl {
public:
    BOOL IsMailSyncRunning(CFileDeviceDriver&) override { return running ? TRUE : FALSE; }
    void StartMailSync(CFileDeviceDriver&) override {
        calls.push_back("start");
        running = true;
    }
    void StopMailSync(CFileDeviceDriver&) override {
        calls.push_back("stop");
        running = false;
    }
    void LaunchMailSyncMonitor(CFileDeviceDriver&) override {
        if (OnMonitor)
            OnMonitor();
        calls.push_back("monitor");
    }

    // Runs as the monitor is launched (it may start the feed), on that thread.
    std::function<void()> OnMonitor;
    bool running = false;
    std::vector<std::string> calls;
};

} // namespace kestrune::testing
