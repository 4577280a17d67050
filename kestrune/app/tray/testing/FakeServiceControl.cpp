/*
 * Implements the test service. Each start records "start" and builds a TestDriverLink for drive E
 * over a FakeFsdDevice and the control's manual clock. It also spawns a request thread that may
 * call RequestRestart once, then spins until stopped. Stop runs the OnStop hook, records "stop",
 * joins that thread and drops the driver. Restart records "restart", then stops and starts again
 * with the remembered display. mutex_ guards driver_, display_ and calls_.
 */
#include "kestrune/app/tray/testing/FakeServiceControl.h"

#include "platform/fsd/FakeFsdDevice.h"

namespace kestrune::testing {

namespace {

// The clock stays owned by the FakeServiceControl, and the driver only points at it.
DriverServices ServicesWith(IDriverClock* clock) {
    DriverServices services;
    services.Device = std::make_unique<FakeFsdDevice>();
    services.Clock = clock;
    return services;
}

} // namespace

TestDriverLink::TestDriverLink(IConnectionDisplay* display, char letter, IDriverClock* clock)
    : CFileDeviceDriver(display, letter, ServicesWith(clock)) {}

void FakeServiceControl::StartFileSystemService(IConnectionDisplay* display) {
    std::lock_guard lock(mutex_);
    calls_.push_back("start");
    // A second start while a driver exists only records the call.
    if (driver_)
        return;
    display_ = display;
    driver_ = std::make_shared<TestDriverLink>(display, 'E', &clock_);
    stopRequests_ = false;
    // exchange consumes the one-shot request, so only this start's thread asks for a restart.
    const bool ask = askRestart_.exchange(false);
    requestThread_ = std::thread([this, display, ask] {
        if (ask && display != nullptr)
            display->RequestRestart(); // as the phone link does from this thread
        while (!stopRequests_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    if (OnStart)
        OnStart();
}

// Joining clears joinable, so the destructor may call this again after a stop.
void FakeServiceControl::EndRequestThread() {
    stopRequests_ = true;
    if (requestThread_.joinable())
        requestThread_.join();
}

void FakeServiceControl::StopFileSystemService() {
    // The hook runs before mutex_ is taken, so it may call GetDriver or Calls without deadlocking
    // on the non-recursive mutex.
    if (OnStop)
        OnStop();
    std::lock_guard lock(mutex_);
    calls_.push_back("stop");
    EndRequestThread();
    driver_.reset();
}

// The lock is released before Stop and Start, which take mutex_ themselves. Calls then reads
// "restart", "stop", "start".
void FakeServiceControl::RestartFileSystemService() {
    IConnectionDisplay* display;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("restart");
        display = display_;
    }
    StopFileSystemService();
    StartFileSystemService(display);
}

std::shared_ptr<CFileDeviceDriver> FakeServiceControl::GetDriver() {
    std::lock_guard lock(mutex_);
    return driver_;
}

// The same driver_ pointer as GetDriver, typed as the test link.
std::shared_ptr<TestDriverLink> FakeServiceControl::Link() {
    std::lock_guard lock(mutex_);
    return driver_;
}

std::vector<std::string> FakeServiceControl::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeServiceControl::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace kestrune::testing
