/*
 * Tests the text form of the simulator's fault rules. ParseFaults reads a whole text into a
 * FaultSet, collecting errors for bad lines while keeping the good ones. ParseFaultLine handles
 * one line. FailRuleHits decides whether a given call number is hit by a fail or stall rule, and
 * GlobMatch matches the path patterns of rules.
 */
#include "platform/conapi/sim/FaultRules.h"

#include "platform/conapi/ConaResultCodes.h"

#include <gtest/gtest.h>

namespace kestrune::conasim {
namespace {

TEST(FaultRules, ParsesEveryKindOfRule) {
    std::vector<std::string> errors;
    const FaultSet f = ParseFaults("# faults of a test phone\n"
                                   "fail CONAOpenFS times=3 code=0x80200000\n"
                                   "fail CONACopyFile path=\\\\C:\\*.jpg nth=2\n"
                                   "memory-full-at 4096 partial\n"
                                   "disconnect-at 100\n"
                                   "ignore-cancel\n"
                                   "throttle 1000000\n"
                                   "no-progress\n"
                                   "list-error-after 5\n"
                                   "added-status 2   # comment after a rule\n"
                                   "stall CONARenameFile path=*b.txt nth=2 seconds=5\n"
                                   "stall CONADeleteFile\n",
                                   &errors);
    EXPECT_TRUE(errors.empty());
    // Fail and stall lines both land in fails, in text order: the two fail rules first, then the
    // two stall rules.
    ASSERT_EQ(f.fails.size(), 4u);
    EXPECT_EQ(f.fails[0].stallSeconds, 0u);
    EXPECT_EQ(f.fails[2].function, "CONARenameFile");
    EXPECT_EQ(f.fails[2].nth, 2u);
    EXPECT_EQ(f.fails[2].stallSeconds, 5u);
    EXPECT_EQ(f.fails[2].code, 0u);
    // A stall without seconds= waits 60 seconds, while fail rules carry no stall time.
    EXPECT_EQ(f.fails[3].stallSeconds, 60u);
    EXPECT_EQ(f.fails[0].function, "CONAOpenFS");
    EXPECT_EQ(f.fails[0].times, 3u);
    // The hex code is taken as written; the test shows it equals ECONA_DEVICE_NOT_FOUND.
    EXPECT_EQ(f.fails[0].code, ECONA_DEVICE_NOT_FOUND);
    EXPECT_EQ(f.fails[1].pathGlob, "\\\\C:\\*.jpg");
    // Without code=, a fail rule gives ECONA_FAILED.
    EXPECT_EQ(f.fails[1].code, ECONA_FAILED);
    EXPECT_EQ(f.memoryFullAt, 4096u);
    EXPECT_TRUE(f.memoryFullPartial);
    EXPECT_EQ(f.disconnectAt, 100u);
    // partial belongs to each rule on its own, and only memory-full-at carried it here.
    EXPECT_FALSE(f.disconnectPartial);
    EXPECT_TRUE(f.ignoreCancel);
    EXPECT_EQ(f.throttle, 1000000u);
    EXPECT_TRUE(f.noProgress);
    EXPECT_EQ(f.listErrorAfter, 5u);
    // list-error-after without a code uses ECONA_UNKNOWN_ERROR_DEVICE.
    EXPECT_EQ(f.listErrorCode, ECONA_UNKNOWN_ERROR_DEVICE);
    EXPECT_EQ(f.addedStatus, 2u);
}

TEST(FaultRules, BadLinesAreReportedAndSkipped) {
    // Each of these is refused: missing arguments, nth=0, negative or non-hex numbers, unknown
    // keys or words, extra arguments, stall seconds of 0 or 601, and a code on a stall.
    for (const char* bad :
         {"fail", "fail X nth=0", "fail X times=-1", "fail X code=zz", "fail X when=1",
          "memory-full-at", "memory-full-at 1 2", "disconnect-at -5", "throttle",
          "ignore-cancel now", "explode", "list-error-after x", "added-status", "stall",
          "stall X seconds=0", "stall X seconds=601", "stall X code=0x1"}) {
        FaultSet f;
        std::string error;
        EXPECT_FALSE(ParseFaultLine(bad, &f, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
    std::vector<std::string> errors;
    const FaultSet f = ParseFaults("explode\nignore-cancel\n", &errors);
    // The bad line is reported once, and the good line after it still takes effect.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(f.ignoreCancel);
}

TEST(FaultRules, WhichCallsARuleHits) {
    // With neither field set, a rule hits every call. nth alone hits only that call. times alone
    // hits the first times calls. Both together hit times calls starting at nth, so nth=2, times=3
    // hits calls 2, 3 and 4.
    struct Case {
        std::uint32_t nth, times;
        std::vector<int> hits; // calls 1..6
    } cases[] = {
        {0, 0, {1, 1, 1, 1, 1, 1}},
        {3, 0, {0, 0, 1, 0, 0, 0}},
        {0, 2, {1, 1, 0, 0, 0, 0}},
        {2, 3, {0, 1, 1, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        FailRule r;
        r.nth = c.nth;
        r.times = c.times;
        for (std::uint32_t n = 1; n <= 6; ++n)
            EXPECT_EQ(FailRuleHits(r, n), c.hits[n - 1] == 1)
                << c.nth << "/" << c.times << " #" << n;
    }
}

TEST(FaultRules, GlobIgnoresCaseAndTreatsBackslashAsText) {
    // Matching ignores case, and a backslash in the pattern is a plain character, not an escape.
    EXPECT_TRUE(GlobMatch("*\\keep.txt", "\\\\C:\\Data\\KEEP.TXT"));
    // ? stands for exactly one character.
    EXPECT_TRUE(GlobMatch("\\\\C:\\?ata\\*", "\\\\c:\\data\\x"));
    EXPECT_FALSE(GlobMatch("\\\\E:\\*", "\\\\C:\\x"));
    // * also matches the empty string.
    EXPECT_TRUE(GlobMatch("*", ""));
    // The whole text must match, so the trailing b is required.
    EXPECT_FALSE(GlobMatch("a*b", "ac"));
}

} // namespace
} // namespace kestrune::conasim
