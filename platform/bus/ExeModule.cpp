/*
 * Keeps a server's lock count and runs an idle monitor thread. Once the count reaches zero and one
 * whole timeOut_ passes with no Lock or Unlock, the monitor runs the suspend hook and then either
 * quit or resume. Lock, Unlock and the monitor share mutex_ and cv_: activity_ restarts the idle
 * wait, and idleSignal_ wakes the monitor when the count drops to zero.
 */
#include "platform/bus/ExeModule.h"

namespace kestrune::bus {

bool SteadyIdleWaiter::WaitPeriod(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  std::chrono::milliseconds period,
                                  const std::function<bool()>& wake) {
    // Returns true when wake held before the period ended, and false after a full quiet period.
    return cv.wait_for(lock, period, wake);
}

// A null waiter is replaced by the steady-clock waiter.
ExeModule::ExeModule(std::chrono::milliseconds timeOut, std::shared_ptr<IIdleWaiter> waiter)
    : timeOut_(timeOut),
      waiter_(waiter ? std::move(waiter) : std::make_shared<SteadyIdleWaiter>()) {}

ExeModule::~ExeModule() {
    StopMonitor();
}

long ExeModule::Lock() {
    std::lock_guard lock(mutex_);
    activity_ = true;
    return ++lockCount_;
}

long ExeModule::Unlock() {
    std::lock_guard lock(mutex_);
    activity_ = true;
    const long count = --lockCount_;
    if (count == 0) {
        idleSignal_ = true;
        cv_.notify_all();
    }
    return count;
}

long ExeModule::GetLockCount() const {
    std::lock_guard lock(mutex_);
    return lockCount_;
}

bool ExeModule::StartMonitor(Hooks hooks) {
    std::lock_guard lock(mutex_);
    // A second start while the monitor runs returns false and keeps the first hooks.
    if (monitor_.joinable())
        return false;
    hooks_ = std::move(hooks);
    stop_ = false;
    try {
        monitor_ = std::thread([this] { Monitor(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ExeModule::StopMonitor() {
    std::thread t;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        // The thread is taken out under the lock but joined outside it, because Monitor needs
        // mutex_ to see stop_ and exit.
        t.swap(monitor_);
    }
    cv_.notify_all();
    if (t.joinable())
        t.join();
}

bool ExeModule::HasQuit() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void ExeModule::Monitor() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        cv_.wait(lock, [this] { return stop_ || idleSignal_; });
        if (stop_)
            break;
        idleSignal_ = false;
        // Wait until one whole period passes without a Lock or Unlock.
        bool woken = false;
        do {
            activity_ = false;
            woken = waiter_->WaitPeriod(lock, cv_, timeOut_, [this] { return stop_ || activity_; });
        } while (woken && !stop_);
        if (stop_)
            break;
        // A Lock during the wait means the server is busy again: go back to waiting for the next
        // zero.
        if (lockCount_ != 0)
            continue;
        // The hooks run without the lock: they talk to the bus, and a
        // call coming in meanwhile may take a lock.
        lock.unlock();
        if (hooks_.suspend)
            hooks_.suspend();
        lock.lock();
        // The count is checked again after suspend, because a Lock that arrives while the hook
        // runs means resume rather than quit.
        if (lockCount_ == 0) {
            // quit_ is set before the quit hook runs, so HasQuit is already true inside it; the
            // thread stays joinable until StopMonitor joins it.
            quit_ = true;
            lock.unlock();
            if (hooks_.quit)
                hooks_.quit();
            return;
        }
        lock.unlock();
        if (hooks_.resume)
            hooks_.resume();
        lock.lock();
    }
}

} // namespace kestrune::bus
