#include "kestrune/app/ui/QtTimerService.h"

#include <QPointer>
#include <QTimer>

#include "platform/ui/GuiThread.h"

namespace kestrune::ui {

// One timer: the QTimer lives on the GUI thread; the procedure runs under
// runMutex, which KillTimer takes to know that no run is in progress.
struct QtTimerService::Timer {
    std::function<void()> proc;
    std::recursive_mutex runMutex;
    bool killed = false;    // under runMutex
    QPointer<QTimer> timer; // GUI thread only
};

namespace {

void Fire(const std::shared_ptr<QtTimerService::Timer>& t) {
    std::lock_guard lock(t->runMutex);
    if (t->killed)
        return;
    try {
        t->proc();
    } catch (...) {
        // A failing tick must not end the GUI thread's loop; the next one
        // tries again.
    }
}

} // namespace

QtTimerService::~QtTimerService() {
    std::unordered_map<TimerId, std::shared_ptr<Timer>> timers;
    {
        std::lock_guard lock(mutex_);
        timers.swap(timers_);
    }
    for (auto& [id, t] : timers) {
        std::lock_guard run(t->runMutex);
        t->killed = true;
    }
}

ITimerService::TimerId QtTimerService::SetTimer(unsigned periodMs, std::function<void()> proc) {
    auto t = std::make_shared<Timer>();
    t->proc = std::move(proc);
    const bool posted = PostToGuiThread([t, periodMs] {
        std::lock_guard lock(t->runMutex);
        if (t->killed)
            return;
        auto* timer = new QTimer();
        timer->setInterval(static_cast<int>(periodMs));
        QObject::connect(timer, &QTimer::timeout, timer, [weak = std::weak_ptr<Timer>(t)] {
            if (auto timer = weak.lock())
                Fire(timer);
        });
        t->timer = timer;
        timer->start();
    });
    if (!posted)
        return 0;
    std::lock_guard lock(mutex_);
    const TimerId id = ++next_;
    timers_[id] = t;
    return id;
}

void QtTimerService::KillTimer(TimerId id) {
    std::shared_ptr<Timer> t;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end())
            return;
        t = it->second;
        timers_.erase(it);
    }
    {
        // Waits for a run in progress on the GUI thread (the recursive lock
        // lets a procedure kill its own timer).
        std::lock_guard run(t->runMutex);
        t->killed = true;
    }
    PostToGuiThread([t] { delete t->timer.data(); });
}

} // namespace kestrune::ui
