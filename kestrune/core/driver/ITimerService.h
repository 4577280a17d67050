#pragma once
// Periodic timers that fire on the thread that owns the service (the
// user-interface thread in the program). Injected so tests fire them by hand.
#include <functional>

namespace kestrune {

class ITimerService {
public:
    using TimerId = unsigned;
    virtual ~ITimerService() = default;
    // Starts a timer calling proc every periodMs; 0 when none could be made.
    virtual TimerId SetTimer(unsigned periodMs, std::function<void()> proc) = 0;
    virtual void KillTimer(TimerId id) = 0;
};

} // namespace kestrune
