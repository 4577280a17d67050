/*
 * Checks that FoldName uppercases Latin, Greek and Cyrillic letters while leaving digits,
 * punctuation and CJK characters unchanged. Also checks which paths SplitKeyPath accepts.
 */
#include "platform/registry/KeyName.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::reg;

TEST(KeyName, FoldsLettersOfTheCommonScripts) {
    const std::pair<const char*, const char*> cases[] = {
        {"Software\\Kestrune", "SOFTWARE\\KESTRUNE"},
        {"müller ÿ", "MÜLLER Ÿ"},
        {"łódź", "ŁÓDŹ"},
        {"ωμέγα ς", "ΩΜΈΓΑ Σ"},
        {"привет ё", "ПРИВЕТ Ё"},
        {"_x1:日本", "_X1:日本"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(FoldName(in), out) << in;
    // Two spellings that differ only in case fold to the same key.
    EXPECT_EQ(FoldName("Łódź"), FoldName("ŁÓDŹ"));
}

TEST(KeyName, SplitsPaths) {
    std::vector<std::string> names;
    EXPECT_EQ(SplitKeyPath("Software\\Kestrune\\mobile", names), ERROR_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"Software", "Kestrune", "mobile"}));
    // An empty path yields no names, meaning the key itself.
    EXPECT_EQ(SplitKeyPath("", names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(SplitKeyPath("a\\", names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    EXPECT_EQ(SplitKeyPath("\\a", names), static_cast<LONG>(ERROR_BAD_PATHNAME));
    EXPECT_EQ(SplitKeyPath("a\\\\b", names), static_cast<LONG>(ERROR_BAD_PATHNAME));
    EXPECT_EQ(SplitKeyPath("\\", names), static_cast<LONG>(ERROR_BAD_PATHNAME));
    // 255 UTF-16 units is the limit; a non-BMP character counts two.
    std::string name(253, 'a');
    EXPECT_EQ(SplitKeyPath(name + "\xF0\x9F\x98\x80", names), ERROR_SUCCESS);
    EXPECT_EQ(SplitKeyPath(name + "a\xF0\x9F\x98\x80", names),
              static_cast<LONG>(ERROR_INVALID_PARAMETER));
}
