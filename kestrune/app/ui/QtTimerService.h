#pragma once
// The engine's periodic timers on the Qt GUI thread (where the program's
// LockRefresh timer runs). SetTimer and KillTimer may be called on any
// thread and return at once; the procedure always runs on the GUI thread.
// Once KillTimer returned, the procedure does not run again, and a run in
// progress on the GUI thread has ended (unless KillTimer is called from
// inside that run).
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kestrune/core/driver/ITimerService.h"

namespace kestrune::ui {

class QtTimerService : public ITimerService {
public:
    QtTimerService() = default;
    ~QtTimerService() override;
    QtTimerService(const QtTimerService&) = delete;
    QtTimerService& operator=(const QtTimerService&) = delete;

    TimerId SetTimer(unsigned periodMs, std::function<void()> proc) override;
    void KillTimer(TimerId id) override;

    struct Timer;

private:
    std::mutex mutex_;
    TimerId next_ = 0;
    std::unordered_map<TimerId, std::shared_ptr<Timer>> timers_;
};

} // namespace kestrune::ui
