#pragma once
// A clock for tests: Sleep does not block, it moves the clock's time on.
// A hook can act at each sleep (stop a service, set the clock back...).
#include "kestrunempipe/base/SyncClock.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrune::mpipe::testing {

class FakeClock : public IClock {
public:
    explicit FakeClock(std::int64_t start = 0) : ms_(start * 1000) {}

    std::int64_t Now() override {
        std::lock_guard lock(mutex_);
        return ms_ / 1000;
    }

    void Sleep(unsigned ms) override {
        std::function<void(unsigned)> hook;
        unsigned count;
        {
            std::lock_guard lock(mutex_);
            ms_ += ms;
            sleeps_.push_back(ms);
            count = static_cast<unsigned>(sleeps_.size());
            hook = hook_;
        }
        if (hook)
            hook(count);
    }

    // Sets the wall clock (a user or NTP changing the time).
    void Set(std::int64_t seconds) {
        std::lock_guard lock(mutex_);
        ms_ = seconds * 1000;
    }

    // Called after every sleep with the number of sleeps so far.
    void OnSleep(std::function<void(unsigned)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<unsigned> Sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    std::uint64_t SleptMs() {
        std::lock_guard lock(mutex_);
        std::uint64_t total = 0;
        for (unsigned s : sleeps_)
            total += s;
        return total;
    }

private:
    std::mutex mutex_;
    std::int64_t ms_;
    std::vector<unsigned> sleeps_;
    std::function<void(unsigned)> hook_;
};

} // namespace kestrune::mpipe::testing
