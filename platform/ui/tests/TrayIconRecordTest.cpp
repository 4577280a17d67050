#include "platform/ui/TrayIcon.h"
#include "platform/ui/testing/RecordingTrayIcon.h"
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kestrune::ui {
namespace {

using testing::RecordingTrayIcon;

struct Cut {
    const char* what;
    std::size_t limit;
};

// Texts reach the icon cut to the record's fields, counted in UTF-16 units,
// and a character that needs two units is never cut in half.
TEST(TrayIconRecord, CutsTextsToTheRecordFieldsInUtf16Units) {
    auto port = std::make_shared<RecordingTrayIcon>();
    CTrayIconRecord record(port);
    const std::string bmp(300, 'a');
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "\xC3\xA4"; // one unit each, two bytes
        return s;
    }();
    // 126 units, then a character of two units that does not fit at 127.
    const std::string pairAtEdge = std::string(126, 'x') + "\xF0\x9F\x93\xB1" + "tail";

    record.AddIcon(284, bmp);
    EXPECT_EQ(port->Tip(), std::string(127, 'a'));
    record.SetTip(umlauts);
    EXPECT_EQ(Utf16Length(port->Tip()), 127u);
    EXPECT_EQ(port->Tip().size(), 254u);
    record.ChangeIconAndTip(272, pairAtEdge);
    EXPECT_EQ(port->Tip(), std::string(126, 'x'));
    EXPECT_EQ(port->Icon(), 272);

    record.ShowBalloon(bmp, bmp, NIIF_INFO, 5000);
    record.ShowBalloon(std::string(254, 'y') + "\xF0\x9F\x93\xB1", "t", NIIF_INFO, 5000);
    const auto balloons = port->Balloons();
    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_EQ(balloons[0].text, std::string(255, 'a'));
    EXPECT_EQ(balloons[0].title, std::string(63, 'a'));
    EXPECT_EQ(balloons[0].infoFlags, NIIF_INFO);
    EXPECT_EQ(balloons[0].timeoutMs, 5000u);
    EXPECT_EQ(balloons[1].text, std::string(254, 'y'));
    // Short texts pass whole.
    record.SetTip("Kestrune Vardemi");
    EXPECT_EQ(port->Tip(), "Kestrune Vardemi");
}

TEST(TrayIconRecord, RemovesOnlyAnInstalledIcon) {
    auto port = std::make_shared<RecordingTrayIcon>();
    CTrayIconRecord record(port);
    EXPECT_FALSE(record.RemoveIcon());
    record.AddIcon(284, "tip");
    EXPECT_TRUE(record.IsInstalled());
    EXPECT_TRUE(record.RemoveIcon());
    EXPECT_FALSE(record.RemoveIcon());
    EXPECT_EQ(port->Calls(), (std::vector<std::string>{"add 284 tip", "remove"}));
}

// Changes from several threads reach the port one at a time: each recorded
// call is whole (icon and tip of one change together).
TEST(TrayIconRecord, ChangesFromManyThreadsDoNotInterleave) {
    auto port = std::make_shared<RecordingTrayIcon>();
    CTrayIconRecord record(port);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&record, t] {
            for (int i = 0; i < 200; ++i)
                record.ChangeIconAndTip(270 + t, "thread " + std::to_string(t));
        });
    for (auto& th : threads)
        th.join();
    const auto calls = port->Calls();
    ASSERT_EQ(calls.size(), 800u);
    for (const auto& c : calls) {
        const int icon = std::stoi(c.substr(8, 3));
        EXPECT_EQ(c, "icontip " + std::to_string(icon) + " thread " + std::to_string(icon - 270));
    }
}

} // namespace
} // namespace kestrune::ui
