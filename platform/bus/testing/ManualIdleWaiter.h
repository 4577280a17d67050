#pragma once
// An idle waiter for tests: a period ends only when the test says so.
#include <condition_variable>
#include <mutex>

#include "platform/bus/ExeModule.h"

namespace kestrune::bus::testing {

class ManualIdleWaiter : public IIdleWaiter {
public:
    bool WaitPeriod(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    std::chrono::milliseconds period, const std::function<bool()>& wake) override;

    // Waits (really, up to 10 s) until the monitor is inside a period,
    // then ends that period. False when the monitor never got there.
    bool ElapsePeriod();
    // Periods the monitor has begun so far.
    int PeriodsBegun() const;

private:
    mutable std::mutex stateMutex_;
    std::condition_variable stateCv_;
    std::mutex* moduleMutex_ = nullptr;
    std::condition_variable* moduleCv_ = nullptr;
    bool waiting_ = false;
    long elapsed_ = 0;
    long left_ = 0;
    int begun_ = 0;
};

} // namespace kestrune::bus::testing
