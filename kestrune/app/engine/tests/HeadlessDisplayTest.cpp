// Each program names itself on the lines of its headless display.
#include "kestrune/app/engine/HeadlessDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kestrune::engine {
namespace {

std::string Shown(HeadlessDisplay& display, std::FILE* out) {
    display.ShowBalloon("Test Phone connected", 1, 5000);
    std::fflush(out);
    std::rewind(out);
    char line[256] = {};
    return std::fgets(line, sizeof line, out) ? line : "";
}

TEST(HeadlessDisplayTest, LinesBeginWithTheProgramsOwnName) {
    std::FILE* named = std::tmpfile();
    HeadlessDisplay kestrune(named, "kestrune");
    EXPECT_EQ(Shown(kestrune, named), "kestrune: note: Test Phone connected\n");
    std::fclose(named);

    // Without a name: the running program's file name.
    std::FILE* own = std::tmpfile();
    HeadlessDisplay self(own);
    EXPECT_EQ(Shown(self, own), "engine_options_tests: note: Test Phone connected\n");
    std::fclose(own);
}

// A phone name cannot break a line or send an escape sequence to the
// terminal.
TEST(HeadlessDisplayTest, LinesCarryPhoneNamesEscaped) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        HeadlessDisplay display(out, "kestrune-engine");
        display.SetConnected();
        display.SetStatusText(" - My\nPhone\x1b[2J");
        display.ShowBalloon("Connected to My\rPhone", 0, 0);
    }
    std::rewind(out);
    std::string text;
    for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) {
        text += static_cast<char>(c);
    }
    std::fclose(out);
    EXPECT_EQ(text, "kestrune-engine: connected\n"
                    "kestrune-engine: status:  - My\\nPhone\\x1b[2J\n"
                    "kestrune-engine: note: Connected to My\\rPhone\n");
}

} // namespace
} // namespace kestrune::engine
