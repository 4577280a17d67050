// Without a system tray the program still tells a terminal what its icon
// would show: each new tip and each balloon, as one line after its name.
#include "kestrune/app/program/ConsoleTrayIcon.h"
#include "platform/ui/testing/RecordingTrayIcon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrune::program {
namespace {

std::string Written(std::FILE* out) {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    return text;
}

TEST(ConsoleTrayIconTest, WritesNewTipsAndBalloonsAndForwardsEverything) {
    auto inner = std::make_shared<ui::testing::RecordingTrayIcon>();
    std::FILE* out = std::tmpfile();
    ConsoleTrayIcon icon(inner, "kestrune", out);
    icon.Add(284, "Kestrune Vardemi - No Phone Connected");
    icon.SetIcon(272);
    icon.SetTip("Kestrune Vardemi - Test Phone");
    icon.SetTip("Kestrune Vardemi - Test Phone"); // unchanged: no line
    icon.SetIconAndTip(272, "Kestrune Vardemi - Test Phone\r\nSpeed: 8.0 kbps");
    icon.ShowBalloon("Test Phone connected", "Kestrune Vardemi", 1, 5000);
    icon.Remove();
    EXPECT_EQ(Written(out), "kestrune: Kestrune Vardemi - No Phone Connected\n"
                            "kestrune: Kestrune Vardemi - Test Phone\n"
                            "kestrune: Kestrune Vardemi - Test Phone Speed: 8.0 kbps\n"
                            "kestrune: Kestrune Vardemi: Test Phone connected\n");
    std::fclose(out);
    EXPECT_EQ(inner->Calls().size(), 7u);
    EXPECT_FALSE(inner->Visible());
}

} // namespace
} // namespace kestrune::program
