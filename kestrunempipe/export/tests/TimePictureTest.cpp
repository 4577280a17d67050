/*
 * Tests the picture formatting of local times used for day folders, mail folder times and header
 * dates. FormatDatePicture expands only date letters (y, M, d, g), FormatTimePicture only time
 * letters (h, H, m, s, t), and FormatDateTimePicture both. Text in single quotes is literal, with
 * '' standing for one quote. ToLocalTime turns Unix seconds into a LocalTime in the current time
 * zone, or into an empty result.
 */
#include "kestrunempipe/export/TimePicture.h"

#include "platform/paths/testing/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace kestrune::mpipe {
namespace {

// Friday 25 December 2009, 14:05:33.
constexpr LocalTime kChristmas{2009, 12, 25, 5, 14, 5, 33};

// The pictures for the day folder, for the time in a mail folder name and for a header date.
TEST(TimePicture, FolderAndHeaderPictures) {
    EXPECT_EQ(FormatDatePicture(kChristmas, "yyyy-MM-dd, ddd"), "2009-12-25, Fri");
    EXPECT_EQ(FormatTimePicture(kChristmas, "HH.mm tt"), "14.05 PM");
    EXPECT_EQ(FormatDateTimePicture(kChristmas, "dd.MM.yyyy HH:mm:ss"), "25.12.2009 14:05:33");
}

TEST(TimePicture, DayNamesAreNeverReadAsTimePictures) {
    // Names holding time letters (Thu, Sat, Tuesday) stay as they are.
    const struct {
        // Each case sets the day and the weekday (0 is Sunday) and runs through four hours. If the
        // inserted name were scanned for time letters, the 'h' of Thu or the 's' of Sat would turn
        // into digits that change with the hour.
        int day, dayOfWeek;
        const char* folder;
    } days[] = {
        {24, 4, "2009-12-24, Thu"}, {26, 6, "2009-12-26, Sat"}, {22, 2, "2009-12-22, Tue"},
        {20, 0, "2009-12-20, Sun"}, {21, 1, "2009-12-21, Mon"}, {23, 3, "2009-12-23, Wed"},
    };
    for (const auto& d : days) {
        LocalTime t = kChristmas;
        t.day = d.day;
        t.dayOfWeek = d.dayOfWeek;
        for (int hour : {0, 9, 14, 23}) {
            t.hour = hour;
            EXPECT_EQ(FormatDatePicture(t, "yyyy-MM-dd, ddd"), d.folder) << hour;
        }
    }
    LocalTime tue = kChristmas;
    tue.dayOfWeek = 2;
    // A full day name placed next to time letters in one picture.
    EXPECT_EQ(FormatDateTimePicture(tue, "dddd HH:mm"), "Tuesday 14:05");
}

TEST(TimePicture, EveryElement) {
    // Saturday 7 March 2009, 00:07:09. Its single digits show which letters pad and which do not.
    const LocalTime morning{2009, 3, 7, 6, 0, 7, 9};
    enum Kind { Date, Time, Both };
    // At hour 0, h gives 12 and H gives 0. A single t is the first letter of AM or PM, and a
    // single y gives the year's last two digits without padding.
    const struct {
        const LocalTime& t;
        Kind kind;
        const char* picture;
        const char* out;
    } cases[] = {
        {kChristmas, Date, "d/M/yy", "25/12/09"},
        {morning, Date, "d/M/y dd/MM", "7/3/9 07/03"},
        {morning, Date, "MMM MMMM dddd", "Mar March Saturday"},
        {morning, Time, "h:m:s t | hh:mm:ss tt | H HH", "12:7:9 A | 12:07:09 AM | 0 00"},
        {kChristmas, Time, "h hh t", "2 02 P"},
        {kChristmas, Date, "gg yyyy", "A.D. 2009"},
        {kChristmas, Both, "'day' d 'o''clock' ''", "day 25 o'clock '"},
        // Each formatter leaves the other's letters alone.
        {kChristmas, Date, "yyyy-MM-dd, ddd (HH.mm)", "2009-12-25, Fri (HH.mm)"},
        {kChristmas, Time, "dd HH", "dd 14"},
    };
    for (const auto& c : cases) {
        const std::string got = c.kind == Date   ? FormatDatePicture(c.t, c.picture)
                                : c.kind == Time ? FormatTimePicture(c.t, c.picture)
                                                 : FormatDateTimePicture(c.t, c.picture);
        EXPECT_EQ(got, c.out) << c.picture;
    }
}

TEST(TimePicture, LocalTimeFollowsTheTimeZone) {
    {
        paths::testing::ScopedTimeZone tz("UTC");
        // ToLocalTime can return an empty result, hence the ASSERT before dereferencing.
        const auto t = ToLocalTime(1261749933); // 2009-12-25 14:05:33 UTC
        ASSERT_TRUE(t);
        EXPECT_EQ(FormatDateTimePicture(*t, "yyyy-MM-dd ddd HH:mm:ss"), "2009-12-25 Fri 14:05:33");
    }
    paths::testing::ScopedTimeZone tz("Europe/Berlin");
    const auto t = ToLocalTime(1261749933);
    ASSERT_TRUE(t);
    // Berlin is one hour ahead of UTC in December, so 14:05 UTC becomes 15:05.
    EXPECT_EQ(FormatDateTimePicture(*t, "yyyy-MM-dd HH:mm"), "2009-12-25 15:05");
}

} // namespace
} // namespace kestrune::mpipe
