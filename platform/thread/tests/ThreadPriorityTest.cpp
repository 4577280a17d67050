/*
 * Checks that the idle class set on a worker thread shows on that worker and leaves the test's own
 * thread as it was.
 */
#include "platform/thread/ThreadPriority.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kestrune;

TEST(ThreadPriority, IdleClassAppliesToTheCallingThreadOnly) {
    bool idle = false;
    std::thread worker(
        [&] { idle = SetCurrentThreadIdlePriority() && IsCurrentThreadIdlePriority(); });
    worker.join();
    EXPECT_TRUE(idle);
    // This thread never called the setter, so its policy must differ.
    EXPECT_FALSE(IsCurrentThreadIdlePriority());
}
