#pragma once
// Polls a condition until it holds or the time is up, for tests that wait
// on another process.
#include <chrono>
#include <functional>
#include <thread>

namespace kestrune::process::testing {

// True when done() held before timeout ran out; polls every step.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace kestrune::process::testing
