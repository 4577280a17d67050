/*
 * Checks ParsePhonePath, which turns an absolute or relative phone path into a PhoneLocation whose
 * Text is one canonical form. It also checks the two name tests: lookup names, which accept what a
 * phone may list, and the stricter names allowed for new entries.
 */
#include "platform/conapi/sim/PhonePath.h"

#include "platform/conapi/ConaResultCodes.h"

#include <gtest/gtest.h>

namespace kestrune::conasim {
namespace {

TEST(PhonePath, ParsesEveryFormIntoOneCanonicalText) {
    PhoneLocation current;
    // Relative paths in the cases resolve against the Images folder of E:.
    current = current.Child("E:").Child("Images");
    struct Case {
        const char* path;
        const char* text; // null: refused
    } cases[] = {
        {"\\\\", "\\\\"},
        {"\\\\\\", "\\\\"},
        {"\\\\C:", "\\\\C:"},
        {"\\\\C:\\", "\\\\C:"},
        {"\\\\\\E:\\a\\b", "\\\\E:\\a\\b"},
        {"Sub", "\\\\E:\\Images\\Sub"},
        {"Sub\\x", "\\\\E:\\Images\\Sub\\x"},
        {"", nullptr},
        {"\\", nullptr},
        {"\\a", nullptr},
        {"\\\\\\\\a", nullptr},
        {"\\\\C:\\\\a", nullptr},
        {"\\\\C:\\a\\\\", nullptr},
        {"..", nullptr},
        {"\\\\C:\\a\\..", nullptr},
        {"\\\\C:\\a/b", nullptr},
        {"\\\\C:\\\xc3\x28", nullptr},
    };
    for (const auto& c : cases) {
        PhoneLocation out;
        // Three leading backslashes read as the root, and a trailing backslash after a drive is
        // dropped.
        const std::uint32_t r = ParsePhonePath(c.path, current, &out);
        if (c.text) {
            EXPECT_EQ(r, 0u) << c.path;
            EXPECT_EQ(out.Text(), c.text) << c.path;
        } else {
            // Every refused form gives ECONA_FOLDER_NAME_INVALID. These are a bad start, empty
            // segments, .., forward slashes and an invalid UTF-8 sequence.
            EXPECT_EQ(r, ECONA_FOLDER_NAME_INVALID) << c.path;
        }
    }
}

TEST(PhonePath, NewNamesAreStricterThanLookupNames) {
    // Non-ASCII letters, spaces, a leading dot and semicolons are fine for both tests.
    for (const char* ok : {"a.txt", "Ääkköset", "with space", ".hidden", "a;b"}) {
        EXPECT_TRUE(IsValidLookupName(ok)) << ok;
        EXPECT_TRUE(IsValidNewName(ok)) << ok;
    }
    // Listed from a phone (so they can be deleted) but never made anew.
    for (const char* listedOnly : {"a:b", "a*b", "q?", "x<y>", "p|q", "quote\"", "tab\t", "end "}) {
        EXPECT_TRUE(IsValidLookupName(listedOnly)) << listedOnly;
        EXPECT_FALSE(IsValidNewName(listedOnly)) << listedOnly;
    }
    for (const char* bad : {"", ".", "..", "a\\b", "a/b", "\xff"}) {
        EXPECT_FALSE(IsValidLookupName(bad)) << bad;
        EXPECT_FALSE(IsValidNewName(bad)) << bad;
    }
}

} // namespace
} // namespace kestrune::conasim
