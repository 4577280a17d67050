/*
 * Supplies the real clock: Now is std::time in whole seconds and Sleep blocks the calling thread.
 * SystemDriverClock returns one function-local static, made on the first call.
 */
#include "kestrune/core/driver/IDriverClock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace kestrune {

namespace {

class SystemClock final : public IDriverClock {
public:
    std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
    void Sleep(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

} // namespace

IDriverClock& SystemDriverClock() {
    static SystemClock clock;
    return clock;
}

} // namespace kestrune
