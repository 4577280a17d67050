/*
 * Lets a test end monitor periods by hand. WaitPeriod records the module's mutex and condition
 * variable, then sleeps until wake() holds or the ended-period count reaches its target.
 * ElapsePeriod raises that count and waits until the monitor has left the period.
 */
#include "platform/bus/testing/ManualIdleWaiter.h"

namespace kestrune::bus::testing {

// Lock order: the module's mutex before stateMutex_.

bool ManualIdleWaiter::WaitPeriod(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                                  std::chrono::milliseconds, const std::function<bool()>& wake) {
    long target;
    {
        std::lock_guard s(stateMutex_);
        moduleMutex_ = lock.mutex();
        moduleCv_ = &cv;
        waiting_ = true;
        ++begun_;
        // A period ends at the next ElapsePeriod: its target is one more than the number of
        // periods ended so far.
        target = elapsed_ + 1;
    }
    stateCv_.notify_all();
    auto ended = [&] {
        std::lock_guard s(stateMutex_);
        return elapsed_ >= target;
    };
    cv.wait(lock, [&] { return wake() || ended(); });
    const bool woken = wake();
    {
        std::lock_guard s(stateMutex_);
        waiting_ = false;
        ++left_;
    }
    stateCv_.notify_all();
    return woken;
}

bool ManualIdleWaiter::ElapsePeriod() {
    std::unique_lock s(stateMutex_);
    if (!stateCv_.wait_for(s, std::chrono::seconds(10), [this] { return waiting_; }))
        return false;
    std::mutex* m = moduleMutex_;
    std::condition_variable* cv = moduleCv_;
    const long left = left_;
    s.unlock();
    {
        // The count is raised under the module's mutex, so the notify cannot fall between the
        // waiter's predicate check and its sleep.
        std::lock_guard moduleLock(*m);
        std::lock_guard again(stateMutex_);
        ++elapsed_;
    }
    cv->notify_all();
    s.lock();
    return stateCv_.wait_for(s, std::chrono::seconds(10), [&] { return left_ > left; });
}

int ManualIdleWaiter::PeriodsBegun() const {
    std::lock_guard s(stateMutex_);
    return begun_;
}

} // namespace kestrune::bus::testing
