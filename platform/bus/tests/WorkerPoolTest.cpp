/*
 * Checks three behaviours of WorkerPool. With eight threads, a job blocked on a future does not
 * hold back the next one. With one thread, jobs run strictly in the order they were posted. After
 * Stop, Post refuses new work.
 */
#include "platform/bus/WorkerPool.h"

#include <future>
#include <gtest/gtest.h>

namespace kestrune::bus {
namespace {

// release is set only after the check, so the second job can finish only if another thread takes
// it while the first job waits.
TEST(WorkerPoolTest, ASecondJobRunsWhileTheFirstIsBlocked) {
    WorkerPool pool(8);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> secondDone;
    ASSERT_TRUE(pool.Post([released] { released.wait(); }));
    ASSERT_TRUE(pool.Post([&] { secondDone.set_value(); }));
    EXPECT_EQ(secondDone.get_future().wait_for(std::chrono::seconds(10)),
              std::future_status::ready);
    release.set_value();
}

TEST(WorkerPoolTest, OneThreadRunsJobsInArrivalOrder) {
    std::vector<int> order;
    {
        // The pool is destroyed when this block ends, before order is read; the last job's promise
        // shows that all 50 appends have run.
        WorkerPool pool(1);
        std::promise<void> done;
        for (int i = 0; i < 50; ++i)
            pool.Post([&order, i] { order.push_back(i); });
        pool.Post([&] { done.set_value(); });
        done.get_future().wait();
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(WorkerPoolTest, NoJobsAreTakenOnceStopped) {
    WorkerPool pool(2);
    pool.Stop();
    EXPECT_FALSE(pool.Post([] {}));
}

} // namespace
} // namespace kestrune::bus
