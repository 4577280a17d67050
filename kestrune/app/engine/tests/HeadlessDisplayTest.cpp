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

} // namespace
} // namespace kestrune::engine
