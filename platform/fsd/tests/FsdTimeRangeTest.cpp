// The range of times kestrunefd tells kestrunefsd of, as text on the
// command line and in the mount request: read back as written, anything
// else refused rather than taken for some range.
#include "platform/fsd/FsdTimeRange.h"

#include <gtest/gtest.h>

using namespace kestrune::fsd;

TEST(FsdTimeRange, IsReadBackAsWrittenAndNothingElseIsARange) {
    for (const FsdTimeRange& range : {FSD_32BIT_TIMES, FsdTimeRange{-5, -3}, FsdTimeRange{0, 0}}) {
        EXPECT_EQ(ParseTimeRange(FormatTimeRange(range)), range) << FormatTimeRange(range);
    }
    EXPECT_EQ(FormatTimeRange(FSD_32BIT_TIMES), "-2147483648:2147483647");
    for (const char* text : {"", ":", "1:", ":1", "1:0", "a:b", "1:2:3", "1 :2", "1:2 ", "+1:2",
                             "0x1:2", "1:99999999999999999999"}) {
        EXPECT_FALSE(ParseTimeRange(text)) << text;
    }
}
