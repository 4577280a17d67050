#pragma once
// The clock the mail feed reads and sleeps on. Services wait in steps of one
// second for intervals of up to eight hours, so tests give them a fake clock
// whose Sleep only moves its time on.
#include <cstdint>
#include <string>

namespace kestrune::mpipe {

class IClock {
public:
    virtual ~IClock() = default;
    // Wall-clock time in seconds since 1970 (UTC).
    virtual std::int64_t Now() = 0;
    // Blocks the calling thread for ms milliseconds.
    virtual void Sleep(unsigned ms) = 0;
};

// The real clock: time(2) and a real sleep.
class SystemClock final : public IClock {
public:
    std::int64_t Now() override;
    void Sleep(unsigned ms) override;
};

// The process-wide real clock.
IClock& GetSystemClock();

// t formatted in local time with an strftime pattern.
std::string FormatLocalTime(std::int64_t t, const char* pattern)
    __attribute__((format(strftime, 2, 0)));

} // namespace kestrune::mpipe
