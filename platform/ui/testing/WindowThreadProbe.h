#pragma once
// Stands where code waits (for a lock another thread holds, a phone, another
// process) and checks that the window thread goes on serving meanwhile:
// Wait() posts an event to the GUI thread and waits, up to 20 s, for it to
// run. A Wait() on the GUI thread itself is counted as a wait the window
// thread did.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "platform/ui/GuiThread.h"

namespace kestrune::ui::testing {

class WindowThreadProbe {
public:
    void Wait() {
        ++waits_;
        if (IsGuiThread()) {
            ++onWindowThread_;
            return;
        }
        auto answered = std::make_shared<std::promise<void>>();
        auto future = answered->get_future();
        PostToGuiThread([answered] { answered->set_value(); });
        if (future.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
            ++answered_;
    }

    int Waits() const { return waits_.load(); }
    // Waits the window thread did itself.
    int OnWindowThread() const { return onWindowThread_.load(); }
    // Waits during which the window thread answered.
    int Answered() const { return answered_.load(); }

private:
    std::atomic<int> waits_{0};
    std::atomic<int> onWindowThread_{0};
    std::atomic<int> answered_{0};
};

} // namespace kestrune::ui::testing
