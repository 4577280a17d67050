#pragma once
// What the phone simulator holds right now (handles, records, data blocks,
// listeners), read through its test hook; tests check that a run leaves
// nothing behind.
#include <gtest/gtest.h>

#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaFunctions.h"

namespace kestrune::conasim::testing {

inline ConaSimCounters ReadSimCounters(const ConaApi& api) {
    ConaSimCounters c;
    auto fn = reinterpret_cast<void (*)(ConaSimCounters*)>(api.Symbol("SimCounters"));
    EXPECT_NE(fn, nullptr);
    if (fn != nullptr)
        fn(&c);
    return c;
}

inline void ExpectSimHoldsNothing(const ConaApi& api) {
    const ConaSimCounters c = ReadSimCounters(api);
    EXPECT_EQ(c.dmHandles, 0u);
    EXPECT_EQ(c.fsHandles, 0u);
    EXPECT_EQ(c.findHandles, 0u);
    EXPECT_EQ(c.records, 0u);
    EXPECT_EQ(c.dataBlocks, 0u);
    EXPECT_EQ(c.dmListeners, 0u);
    EXPECT_EQ(c.fsListeners, 0u);
}

} // namespace kestrune::conasim::testing
