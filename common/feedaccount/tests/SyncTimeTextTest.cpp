/*
 * Checks ParseSyncTime and FormatSyncTime with the zone fixed to Europe/Berlin, so the 14-digit
 * texts are read as Berlin local time in both winter and summer. Each test covers one rule:
 * parsing reads to the minute, a formatted time reads back without its seconds, and malformed
 * texts read as no time.
 */
#include "common/feedaccount/SyncTimeText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace kestrune;

namespace {

class Berlin : public ::testing::Test {
protected:
    void SetUp() override {
        // tzset makes the C library read the TZ value just set, so local-time conversion in the
        // test uses Berlin. TearDown unsets it again so later tests get the default zone.
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        unsetenv("TZ");
        tzset();
    }
};

} // namespace

TEST_F(Berlin, ReadsToTheMinuteInLocalTimeAcrossDaylightSaving) {
    // 2009-12-25 14:30 CET = 13:30 UTC; the seconds digits are ignored.
    EXPECT_EQ(ParseSyncTime("20091225143059"), 1261747800);
    EXPECT_EQ(ParseSyncTime("20091225143000"), 1261747800);
    // 2009-07-15 12:00 CEST = 10:00 UTC.
    EXPECT_EQ(ParseSyncTime("20090715120000"), 1247652000);
    EXPECT_EQ(ParseSyncTime("20080229235900"), 1204325940); // leap day
}

TEST_F(Berlin, WrittenTimeReadsBackWithoutItsSeconds) {
    const std::int64_t t = 1261730730; // 2009-12-25 09:45:30 CET
    EXPECT_EQ(FormatSyncTime(t), "20091225094530");
    // FormatSyncTime writes the seconds as "30", and parsing drops them, so the round trip gives t
    // - 30.
    EXPECT_EQ(ParseSyncTime(FormatSyncTime(t)), t - 30);
}

TEST_F(Berlin, BadTextsReadAsNoTime) {
    // The list covers a short text, month 13 and 00, day 00 and 32, February 30, February 29 in a
    // non-leap year, hour 24, minute 60, a letter, a sign, a time before 1970, all zeros, a
    // leading blank and other separators.
    const char* bad[] = {
        "",
        "2009122514",
        "20091325143000",
        "20090001120000",
        "20090230120000",
        "20090229120000",
        "20091200120000",
        "20091232120000",
        "20091225243000",
        "20091225146000",
        "2009122514a000",
        "-0091225143000",
        "19691231235900",
        "00000000000000",
        " 2009122514300",
        "2009/12/25 14:",
    };
    for (const char* b : bad)
        EXPECT_FALSE(ParseSyncTime(b)) << '"' << b << '"';
}
