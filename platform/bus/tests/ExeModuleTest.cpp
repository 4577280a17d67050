#include "platform/bus/ExeModule.h"

#include <atomic>
#include <gtest/gtest.h>

#include "platform/bus/testing/ManualIdleWaiter.h"

namespace kestrune::bus {
namespace {

struct Recorder {
    std::atomic<int> suspends{0}, resumes{0}, quits{0};
    ExeModule::Hooks Hooks(std::function<void()> onSuspend = {}) {
        return {[this, onSuspend] {
                    ++suspends;
                    if (onSuspend)
                        onSuspend();
                },
                [this] { ++resumes; }, [this] { ++quits; }};
    }
};

class ExeModuleTest : public ::testing::Test {
protected:
    std::shared_ptr<testing::ManualIdleWaiter> waiter =
        std::make_shared<testing::ManualIdleWaiter>();
    ExeModule module{ExeModule::kTimeOut, waiter};
    Recorder rec;
};

TEST_F(ExeModuleTest, QuitsAfterOneQuietPeriodOnceTheLastLockGoes) {
    ASSERT_TRUE(module.StartMonitor(rec.Hooks()));
    EXPECT_EQ(module.Lock(), 1);
    EXPECT_EQ(module.Lock(), 2);
    EXPECT_EQ(module.Unlock(), 1);
    EXPECT_EQ(module.Unlock(), 0);
    ASSERT_TRUE(waiter->ElapsePeriod());
    module.StopMonitor();
    EXPECT_EQ(rec.suspends, 1);
    EXPECT_EQ(rec.quits, 1);
    EXPECT_EQ(rec.resumes, 0);
    EXPECT_TRUE(module.HasQuit());
}

TEST_F(ExeModuleTest, ActivityDuringAPeriodAsksForAnotherWholePeriod) {
    ASSERT_TRUE(module.StartMonitor(rec.Hooks()));
    module.Lock();
    module.Unlock();
    // A client comes and goes while the monitor waits: its period is spent,
    // and a fresh one must pass before the end.
    ASSERT_EQ(waiter->PeriodsBegun() >= 0, true);
    while (waiter->PeriodsBegun() == 0)
        std::this_thread::yield();
    module.Lock();
    module.Unlock();
    while (waiter->PeriodsBegun() < 2)
        std::this_thread::yield();
    EXPECT_EQ(rec.quits, 0);
    ASSERT_TRUE(waiter->ElapsePeriod());
    module.StopMonitor();
    EXPECT_EQ(rec.quits, 1);
    EXPECT_GE(waiter->PeriodsBegun(), 2);
}

TEST_F(ExeModuleTest, NeverQuitsWhileALockIsHeld) {
    ASSERT_TRUE(module.StartMonitor(rec.Hooks()));
    module.Lock();
    module.Unlock();
    module.Lock(); // taken again before the monitor decides
    // The period ends with the count at one: no suspend, no quit.
    waiter->ElapsePeriod();
    module.StopMonitor();
    EXPECT_EQ(rec.suspends, 0);
    EXPECT_EQ(rec.quits, 0);
    EXPECT_FALSE(module.HasQuit());
}

TEST_F(ExeModuleTest, ALockTakenWhileSuspendingResumesInsteadOfQuitting) {
    ASSERT_TRUE(module.StartMonitor(rec.Hooks([this] { module.Lock(); })));
    module.Lock();
    module.Unlock();
    ASSERT_TRUE(waiter->ElapsePeriod());
    // Back to waiting for the count to drop: release it and let it end.
    while (rec.resumes == 0)
        std::this_thread::yield();
    EXPECT_EQ(rec.quits, 0);
    module.StopMonitor();
    EXPECT_EQ(rec.suspends, 1);
    EXPECT_EQ(rec.resumes, 1);
    EXPECT_EQ(rec.quits, 0);
}

TEST_F(ExeModuleTest, StopEndsAWaitingMonitorWithoutQuitting) {
    ASSERT_TRUE(module.StartMonitor(rec.Hooks()));
    EXPECT_FALSE(module.StartMonitor(rec.Hooks()));
    module.Lock();
    module.Unlock();
    while (waiter->PeriodsBegun() == 0)
        std::this_thread::yield();
    module.StopMonitor();
    EXPECT_EQ(rec.suspends, 0);
    EXPECT_EQ(rec.quits, 0);
}

TEST(ExeModuleSteadyTest, RealWaiterEndsAfterTheTimeOut) {
    // A short real time-out, only to show the timed wait ends the period.
    ExeModule module(std::chrono::milliseconds(1));
    std::atomic<int> quits{0};
    std::mutex m;
    std::condition_variable cv;
    ASSERT_TRUE(module.StartMonitor({{}, {}, [&] {
                                         std::lock_guard l(m);
                                         ++quits;
                                         cv.notify_all();
                                     }}));
    module.Lock();
    module.Unlock();
    std::unique_lock l(m);
    EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return quits == 1; }));
}

} // namespace
} // namespace kestrune::bus
