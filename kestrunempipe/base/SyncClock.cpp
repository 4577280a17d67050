/*
 * Provides the real clock behind IClock: Now reads time() in whole seconds, Sleep blocks the
 * thread, and a function-local static is the process-wide instance; FormatLocalTime renders
 * through localtime_r and strftime.
 */
#include "kestrunempipe/base/SyncClock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kestrune::mpipe {

std::int64_t SystemClock::Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void SystemClock::Sleep(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

IClock& GetSystemClock() {
    static SystemClock clock;
    return clock;
}

std::string FormatLocalTime(std::int64_t t, const char* pattern) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!localtime_r(&tt, &tm))
        return std::string();
    char buf[128];
    // The callers' patterns are checked at their call sites (format attribute).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
#pragma GCC diagnostic pop
    // strftime returns 0 when the text does not fit in 128 bytes, so an overlong result is empty,
    // as is a time localtime_r cannot convert.
    return std::string(buf, n);
}

} // namespace kestrune::mpipe
