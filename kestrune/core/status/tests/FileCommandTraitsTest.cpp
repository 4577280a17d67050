/*
 * Checks the two comparison traits on a minimal command type offering GetPath and GetSecondPath.
 * CFileCommandTraits needs both paths to match; CFileCommandPathTraits needs only the first.
 */
#include "kestrune/core/status/FileCommandTraits.h"

#include <gtest/gtest.h>
#include <string>

namespace kestrune {
namespace {

struct Command {
    std::string path, second;
    std::string GetPath() const { return path; }
    std::string GetSecondPath() const { return second; }
};

TEST(FileCommandTraits, BothPathsOrTheFirstOnly) {
    const Command a{"\\P\\C:\\a", "\\C:\\a"};
    const Command same{"\\P\\C:\\a", "\\C:\\a"};
    const Command otherSecond{"\\P\\C:\\a", "\\C:\\b"};
    const Command otherCase{"\\P\\C:\\A", "\\C:\\a"};
    const struct {
        const Command* x;
        const Command* y;
        bool both;
        bool first;
    } cases[] = {
        {&a, &same, true, true},        {&a, &otherSecond, false, true},
        {&a, &otherCase, false, false}, {&a, nullptr, false, false},
        {nullptr, nullptr, true, true},
    };
    // By these cases, paths compare case-sensitively, a single null pointer never matches, and two
    // nulls count as equal for both traits.
    for (const auto& c : cases) {
        EXPECT_EQ(CFileCommandTraits::CompareElements(c.x, c.y), c.both);
        EXPECT_EQ(CFileCommandPathTraits::CompareElements(c.x, c.y), c.first);
    }
}

} // namespace
} // namespace kestrune
