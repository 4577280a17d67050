/*
 * Checks that BreakDownSeconds turns seconds since 1970 into calendar fields for fixed instants,
 * including a leap day, a non-leap 2100 date and a negative second. It also checks that a
 * LocalTimeTable built from a start time over a span gives the same local time as localtime_r in
 * several zones, hour by hour and second by second around a daylight saving change, and that it
 * keeps its last offset past its end. Show and ShowLibc render both sides in one text form, so
 * results compare as strings and print readably on failure.
 */
#include "platform/crashdump/LocalTimeTable.h"
#include "platform/paths/testing/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

using namespace kestrune::crashdump;

namespace {

using ZoneGuard = kestrune::paths::testing::ScopedTimeZone;

// Zero-pads every field to the same layout strftime produces in ShowLibc, so both sides compare as
// plain strings.
std::string Show(const LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

std::string ShowLibc(std::time_t t) {
    struct tm tm {};
    // localtime_r reads the process's current time zone, so the result follows the zone the
    // ZoneGuard in scope has set.
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

} // namespace

TEST(LocalTimeTable, BreaksDownKnownDates) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01 00:00:00"},         {1709622489, "2024-03-05 07:08:09"},
        {951782400, "2000-02-29 00:00:00"}, {4107542399, "2100-02-28 23:59:59"},
        {-1, "1969-12-31 23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(BreakDownSeconds(c.seconds)), c.text) << c.seconds;
}

// Hour by hour over two years, and to the second around each change, the
// table agrees with the C library.
TEST(LocalTimeTable, AgreesWithTheCLibraryAcrossDaylightSavingChanges) {
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC", "Asia/Kolkata"}) {
        ZoneGuard guard(zone);
        const std::time_t from = 1704067200; // 2024-01-01 00:00:00 UTC
        LocalTimeTable table;
        // The table spans 2 * 366 days while the loop below stops at 2 * 365 days, so every hour
        // checked lies inside the table.
        table.Build(from, 2 * 366 * 86400);
        for (std::time_t t = from; t < from + 2 * 365 * 86400; t += 3600)
            ASSERT_EQ(Show(table.ToLocal(t)), ShowLibc(t)) << zone << " at " << t;
        // 2024-03-31 01:00:00 UTC: Berlin goes from 02:59:59 to 04:00:00.
        for (std::time_t t = 1711846800 - 2; t <= 1711846800 + 2; ++t)
            ASSERT_EQ(Show(table.ToLocal(t)), ShowLibc(t)) << zone << " at " << t;
    }
}

TEST(LocalTimeTable, CountsTheChangesOfAYear) {
    ZoneGuard guard("Europe/Berlin");
    LocalTimeTable table;
    table.Build(1704067200, 365 * 86400);
    // One change into summer time and one back out of it within the year.
    EXPECT_EQ(table.changes(), 2);
    // After the table's end the last offset (winter time, +1) holds.
    EXPECT_EQ(Show(table.ToLocal(1704067200 + 3 * 365 * 86400)),
              Show(BreakDownSeconds(1704067200 + 3 * 365 * 86400 + 3600)));
}
