/*
 * Tests of ValidateName, which checks a single component, and ValidatePath, which checks a whole
 * path split on either slash. Each failure maps to one NameError, and every error must have
 * distinct text from NameErrorText.
 */
#include "platform/paths/PathValidator.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrune::paths {
namespace {

using std::string_literals::operator""s;

// Only a name that is exactly "." or ".." is a DotComponent; "...", a leading dot and a colon are
// allowed. The NUL case uses the s suffix so that the std::string keeps the bytes after the NUL.
TEST(PathValidator, Names) {
    const struct {
        std::string name;
        NameError expected;
    } cases[] = {
        {"a.jpg", NameError::None},
        {"C:", NameError::None},
        {"...", NameError::None},
        {".kestrune", NameError::None},
        {"Ä ö \xF0\x9F\x98\x80.txt", NameError::None},
        {"", NameError::Empty},
        {".", NameError::DotComponent},
        {"..", NameError::DotComponent},
        {"a/b", NameError::ContainsSeparator},
        {"a\\b", NameError::ContainsSeparator},
        {"/", NameError::ContainsSeparator},
        {"a\0b"s, NameError::ContainsNul},
        {"\xC3", NameError::InvalidUtf8},
        {"\xC0\xAF", NameError::InvalidUtf8},     // overlong "/"
        {"\xED\xA0\x80", NameError::InvalidUtf8}, // a lone surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateName(c.name), c.expected) << '"' << c.name << '"';
}

// Empty components from a leading or doubled separator are accepted, as are "\\" alone and
// "\\\\C:", while a "." or ".." component fails wherever it sits: first, in the middle or last.
TEST(PathValidator, Paths) {
    const struct {
        std::string path;
        NameError expected;
    } cases[] = {
        {"\\My Phone\\C:\\Images\\a.jpg", NameError::None},
        {"\\C:\\a.jpg", NameError::None},
        {"\\", NameError::None},
        {"\\\\C:", NameError::None},
        {"folder/sub/file", NameError::None},
        {"\\My Phone\\..\\..\\etc\\passwd", NameError::DotComponent},
        {"\\My Phone\\.\\a", NameError::DotComponent},
        {"a/../b", NameError::DotComponent},
        {"..", NameError::DotComponent},
        {"\\a\\..", NameError::DotComponent},
        {"", NameError::Empty},
        {"\\a\0\\b"s, NameError::ContainsNul},
        {"\\a\\\xFF", NameError::InvalidUtf8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidatePath(c.path), c.expected) << '"' << c.path << '"';
}

// The 5 errors give 10 pairs, and each pair is compared. EXPECT_STRNE compares the characters, so
// two separate copies of the same text would still fail.
TEST(PathValidator, EveryErrorHasItsOwnText) {
    const NameError all[] = {NameError::Empty, NameError::InvalidUtf8, NameError::ContainsNul,
                             NameError::ContainsSeparator, NameError::DotComponent};
    for (std::size_t i = 0; i < std::size(all); ++i)
        for (std::size_t k = i + 1; k < std::size(all); ++k)
            EXPECT_STRNE(NameErrorText(all[i]), NameErrorText(all[k]));
}

} // namespace
} // namespace kestrune::paths
