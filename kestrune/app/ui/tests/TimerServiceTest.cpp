// The GUI thread's timers: set from any thread, run on the GUI thread, and
// never run again once killed, also when the kill comes from another thread
// while a run is in progress.
#include "kestrune/app/ui/QtTimerService.h"
#include "platform/ui/GuiThread.h"
#include "platform/ui/testing/QtTestApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kestrune::ui {
namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(TimerServiceTest, RunsOnTheGuiThreadUntilKilled) {
    EnsureQtApplication();
    QtTimerService timers;
    std::atomic<int> runs{0};
    std::atomic<bool> offGui{false};
    ITimerService::TimerId id = 0;
    std::thread([&] {
        id = timers.SetTimer(10, [&] {
            if (!IsGuiThread())
                offGui = true;
            ++runs;
        });
    }).join();
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(ProcessGuiEventsUntil([&] { return runs >= 3; }));
    EXPECT_FALSE(offGui);

    std::thread([&] { timers.KillTimer(id); }).join();
    const int after = runs;
    ProcessGuiEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(runs, after);
}

TEST(TimerServiceTest, AKillFromAnotherThreadWaitsForTheRunInProgress) {
    EnsureQtApplication();
    QtTimerService timers;
    std::atomic<bool> inside{false}, killing{false}, killed{false};
    std::atomic<int> runs{0};
    std::atomic<bool> endedBeforeKillReturned{false};
    const auto id = timers.SetTimer(10, [&] {
        ++runs;
        inside = true;
        // Stays inside until the other thread is in KillTimer (and a moment
        // longer), so the kill meets a run in progress.
        while (!killing)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        inside = false;
    });
    std::thread killer([&] {
        while (!inside)
            std::this_thread::sleep_for(1ms);
        killing = true;
        timers.KillTimer(id);
        endedBeforeKillReturned = !inside;
        killed = true;
    });
    ASSERT_TRUE(ProcessGuiEventsUntil([&] { return killed.load(); }, 20s));
    killer.join();
    EXPECT_TRUE(endedBeforeKillReturned) << "the kill returned while the run was in progress";
    const int after = runs;
    ProcessGuiEventsUntil([] { return false; }, 100ms);
    EXPECT_EQ(runs, after);
}

} // namespace
} // namespace kestrune::ui
