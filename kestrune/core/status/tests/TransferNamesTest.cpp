/*
 * Tests the names of temporary transfer files. New transfer names and aside names are a prefix
 * plus 16 characters, are unique across the draws, and are recognised by IsTransferName. An aside
 * name is tied to the exact name it was made for. The last test lists which existing names count
 * as temporary.
 */
#include "kestrune/core/status/TransferNames.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(TransferNames, NewNamesAreShortUniqueAndRecognised) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string name = NewTransferName();
        // The length is fixed: the prefix followed by 16 characters, whatever the draw.
        EXPECT_EQ(name.size(), kTransferNamePrefix.size() + 16) << name;
        EXPECT_TRUE(IsTransferName(name)) << name;
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
}

TEST(TransferNames, AsideNamesTellWhoseCopyTheyHold) {
    std::set<std::string> seen;
    // A case variant, a 255-character name and an empty name each still yield an aside name of the
    // same fixed length.
    for (const std::string& name :
         {std::string("a.txt"), std::string("A.txt"), std::string(255, 'x'), std::string()}) {
        const std::string aside = NewAsideName(name);
        EXPECT_EQ(aside.size(), kAsideNamePrefix.size() + 16) << aside;
        EXPECT_TRUE(IsTransferName(aside)) << aside;
        EXPECT_TRUE(IsAsideNameOf(aside, name)) << aside;
        EXPECT_TRUE(seen.insert(aside).second) << aside;
    }
    // The tie is case-sensitive, and a plain transfer name is the aside name of nothing.
    EXPECT_FALSE(IsAsideNameOf(NewAsideName("a.txt"), "A.txt"));
    EXPECT_FALSE(IsAsideNameOf(NewTransferName(), "a.txt"));
    // IsAsideName rejects a suffix of only 4 characters and one that holds a 'g'.
    EXPECT_FALSE(IsAsideName(".kestrune-side-0000"));
    EXPECT_FALSE(IsAsideName(".kestrune-side-0000000000000g00"));
}

TEST(TransferNames, WhichNamesAreTemporary) {
    const struct {
        const char* name;
        bool temporary;
    } cases[] = {
        {".kestrune-part-0000123400000001", true},
        {".conasim-part-4242-7", true},     // the connectivity module's
        {".photo.jpg.kestrune-part", true}, // the older form
        {".kestrune-part", false},          // no file name inside
        {"photo.jpg.kestrune-part", false}, // not hidden: a user's name
        {"kestrune-part-0000123400000001", false},
        {"photo.jpg", false},
        {".kestrune", false}, // the lock folder
        {"", false},
    };
    // A name is temporary only when hidden (leading dot) and carrying a suffix or a file name
    // inside. A bare prefix, an unhidden name and the lock folder are not.
    for (const auto& c : cases) {
        EXPECT_EQ(IsTransferName(c.name), c.temporary) << c.name;
    }
}

} // namespace
} // namespace kestrune
