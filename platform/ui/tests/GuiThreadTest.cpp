#include "platform/ui/GuiThread.h"
#include "platform/ui/testing/QtTestApp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrune::ui {
namespace {

using namespace testing;

class GuiThreadTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureQtApplication(); }
};

TEST_F(GuiThreadTest, PostedWorkRunsOnTheGuiThreadInOrderWithoutTheCallerWaiting) {
    std::vector<int> order;
    std::vector<bool> onGui;
    std::thread worker([&] {
        EXPECT_FALSE(IsGuiThread());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(PostToGuiThread([&, i] {
                order.push_back(i);
                onGui.push_back(IsGuiThread());
            }));
    });
    worker.join(); // the worker never waited for the GUI thread
    EXPECT_TRUE(order.empty());
    ProcessGuiEvents();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(onGui, (std::vector<bool>{true, true, true}));
}

// While the helper works, the GUI thread still serves posted work: the
// helper here waits for a piece of GUI work it posted itself, which would
// hang if the GUI thread were blocked.
TEST_F(GuiThreadTest, LocalEventLoopKeepsTheGuiServingWhileWorkRuns) {
    std::atomic<bool> served{false};
    RunWithLocalEventLoop([&] {
        EXPECT_FALSE(IsGuiThread());
        PostToGuiThread([&] { served = true; });
        while (!served)
            std::this_thread::yield();
    });
    EXPECT_TRUE(served);
}

TEST_F(GuiThreadTest, LocalEventLoopHandsBackTheWorksException) {
    EXPECT_THROW(RunWithLocalEventLoop([] { throw std::runtime_error("failed"); }),
                 std::runtime_error);
    // Off the GUI thread the work runs on the caller's thread.
    std::thread other([] {
        const auto caller = std::this_thread::get_id();
        std::thread::id ran;
        RunWithLocalEventLoop([&] { ran = std::this_thread::get_id(); });
        EXPECT_EQ(ran, caller);
    });
    other.join();
}

} // namespace
} // namespace kestrune::ui
