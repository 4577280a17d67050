/*
 * Checks all eight listed indices against their seconds, and checks that 8, 100 and the largest
 * uint32 fall back to 600.
 */
#include "kestrunempipe/accounts/SeekTime.h"

#include <gtest/gtest.h>

using kestrune::mpipe::SeekTimeToSeconds;

TEST(SeekTime, IndexToSeconds) {
    const std::uint32_t expected[] = {60, 120, 300, 600, 1800, 3600, 14400, 28800};
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(SeekTimeToSeconds(i), expected[i]) << i;
    for (std::uint32_t other : {8u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(SeekTimeToSeconds(other), 600u) << other;
}
