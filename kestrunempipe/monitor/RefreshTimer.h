#pragma once
// The monitor's refresh schedule: one tick a while after the window opens,
// then one every period, always on the GUI thread. The real timer is a
// QTimer of the GUI thread; tests give the monitor a timer they fire by hand.
#include <functional>
#include <memory>

namespace kestrune::mpipe {

class IRefreshTimer {
public:
    virtual ~IRefreshTimer() = default;
    // Calls tick once after firstMs, then every periodMs, until Stop. False
    // when the schedule cannot run (no event loop in this process).
    virtual bool Start(int firstMs, int periodMs, std::function<void()> tick) = 0;
    // No tick comes after Stop returns.
    virtual void Stop() = 0;
};

// A timer on the Qt event loop of the thread that starts it.
std::unique_ptr<IRefreshTimer> MakeQtRefreshTimer();

} // namespace kestrune::mpipe
