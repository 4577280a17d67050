#pragma once
// The lock count of a program that serves objects on the bus, and the idle
// monitor that ends the program once nobody has used it for a while.
//
// Objects and clients' references hold locks (Lock/Unlock). When the count
// drops to zero the monitor wakes, then waits in periods of the time-out
// until one whole period passes without a Lock or Unlock; if the count is
// still zero it suspends the class objects (releases the bus names) and, if
// the count is still zero after that, asks the program to quit. A lock
// taken between the two steps resumes the class objects and the monitor
// goes back to waiting.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrune::bus {

// How the monitor waits one period; tests put in a waiter they drive.
class IIdleWaiter {
public:
    virtual ~IIdleWaiter() = default;
    // Waits up to `period` on cv (lock held on entry and on return) until
    // wake() is true. Returns true when woken, false when the period ended.
    virtual bool WaitPeriod(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            std::chrono::milliseconds period,
                            const std::function<bool()>& wake) = 0;
};

// The real waiter: a timed wait on the condition variable.
class SteadyIdleWaiter : public IIdleWaiter {
public:
    bool WaitPeriod(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::chrono::milliseconds period, const std::function<bool()>& wake) override;
};

class ExeModule {
public:
    static constexpr std::chrono::milliseconds kTimeOut{5000}; // idle time before the end
    static constexpr std::chrono::milliseconds kPause{1000};   // pause after the revoke

    struct Hooks {
        std::function<void()> suspend; // release the bus names
        std::function<void()> resume;  // take them back (a lock came in meanwhile)
        std::function<void()> quit;    // end the program's main loop
    };

    explicit ExeModule(std::chrono::milliseconds timeOut = kTimeOut,
                       std::shared_ptr<IIdleWaiter> waiter = nullptr);
    ~ExeModule();
    ExeModule(const ExeModule&) = delete;
    ExeModule& operator=(const ExeModule&) = delete;

    long Lock();
    long Unlock();
    long GetLockCount() const;

    // Starts the idle monitor thread; false when one already runs or the
    // thread cannot be started.
    bool StartMonitor(Hooks hooks);
    // Tells the monitor to stop and waits for it (never from a hook).
    void StopMonitor();
    // True once the monitor has asked the program to quit.
    bool HasQuit() const;

    std::chrono::milliseconds TimeOut() const { return timeOut_; }

private:
    void Monitor();

    const std::chrono::milliseconds timeOut_;
    std::shared_ptr<IIdleWaiter> waiter_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    long lockCount_ = 0;
    bool activity_ = false;
    bool idleSignal_ = false; // the count dropped to zero
    bool stop_ = false;
    bool quit_ = false;
    Hooks hooks_;
    std::thread monitor_;
};

} // namespace kestrune::bus
