/*
 * Checks the tray's text helpers against fixed tables: the speed line truncates to whole thousands
 * and millions rather than rounding, so 1999 gives 1.0 kbps and the largest DWORD gives 4294.0
 * Mbps.
 */
#include "kestrune/app/tray/TrayTexts.h"

#include <gtest/gtest.h>

namespace kestrune::tray {
namespace {

TEST(TrayTexts, SpeedLineShowsWholeThousandsAndMillions) {
    const struct {
        DWORD rate;
        const char* line;
    } cases[] = {
        {1, "\r\nSpeed: 1 bps"},           {999, "\r\nSpeed: 999 bps"},
        {1000, "\r\nSpeed: 1.0 kbps"},     {1999, "\r\nSpeed: 1.0 kbps"},
        {999999, "\r\nSpeed: 999.0 kbps"}, {1000000, "\r\nSpeed: 1.0 Mbps"},
        {1999999, "\r\nSpeed: 1.0 Mbps"},  {4294967295u, "\r\nSpeed: 4294.0 Mbps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSpeedLine(c.rate), c.line) << c.rate;
}

TEST(TrayTexts, PeriodicSyncIntervalsByIndex) {
    // Indices 0 and 9 map to 0 seconds, as does an index far out of range such as 0xFFFFFFFF.
    const std::int64_t expected[] = {0, 15, 30, 45, 60, 300, 600, 1800, 3600, 0};
    for (DWORD i = 0; i < 10; ++i)
        EXPECT_EQ(PeriodicSyncSeconds(i), expected[i]) << i;
    EXPECT_EQ(PeriodicSyncSeconds(0xFFFFFFFFu), 0);
}

} // namespace
} // namespace kestrune::tray
