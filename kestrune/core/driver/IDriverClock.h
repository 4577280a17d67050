#pragma once
// Time as the driver link sees it: the current time in seconds since 1970
// and the pauses of the request loop. Injected so tests never wait for real.
#include <cstdint>

namespace kestrune {

class IDriverClock {
public:
    virtual ~IDriverClock() = default;
    virtual std::int64_t Now() = 0;
    virtual void Sleep(int milliseconds) = 0;
};

// The system clock and real pauses.
IDriverClock& SystemDriverClock();

} // namespace kestrune
