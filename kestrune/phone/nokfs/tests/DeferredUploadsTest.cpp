// The uploads put off in the pause after an upload: one per file however
// often it is saved, due at the latest time asked for (the earliest when
// asked so), following renames of the file and of its folders, and gone
// with the file.
#include "kestrune/phone/nokfs/NokDeferredUploads.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using State = CNokDeferredUploads::State;

TEST(DeferredUploads, OnePerFileDueAtTheLatestTime) {
    CNokDeferredUploads uploads;
    std::uint64_t first = 0;
    std::uint64_t again = 0;
    ASSERT_TRUE(uploads.Defer("\\C\\a.txt", 104, &first));
    EXPECT_FALSE(uploads.Defer("\\C\\a.txt", 106, &again));
    EXPECT_FALSE(uploads.Defer("\\C\\a.txt", 105, &again));
    std::uint64_t other = 0;
    ASSERT_TRUE(uploads.Defer("\\C\\b.txt", 104, &other));
    EXPECT_NE(first, other);
    EXPECT_EQ(uploads.Count(), 2u);

    std::string path;
    EXPECT_EQ(uploads.Take(first, 105, &path), State::NotDue);
    EXPECT_EQ(uploads.Take(first, 106, &path), State::Due);
    EXPECT_EQ(path, "\\C\\a.txt");
    EXPECT_EQ(uploads.Take(first, 200, &path), State::Gone);
    // Taken: the next save puts off a new one.
    EXPECT_TRUE(uploads.Defer("\\C\\a.txt", 300, &again));
    // The phone is back: what waits goes at the earlier time.
    EXPECT_FALSE(uploads.Defer("\\C\\a.txt", 250, &first, true));
    EXPECT_EQ(uploads.Take(again, 250, &path), State::Due);
}

TEST(DeferredUploads, FollowTheFileAndItsFolders) {
    CNokDeferredUploads uploads;
    std::uint64_t a = 0, deep = 0, sibling = 0, prefix = 0, target = 0;
    uploads.Defer("\\C\\Dir\\a.txt", 1, &a);
    uploads.Defer("\\C\\Dir\\Sub\\d.txt", 1, &deep);
    uploads.Defer("\\C\\Dir2\\s.txt", 1, &sibling);
    uploads.Defer("\\C\\Dirt.txt", 1, &prefix);
    uploads.Defer("\\C\\New\\a.txt", 1, &target);

    uploads.Moved("\\C\\Dir", "\\C\\New");
    // A save under the new name finds the upload that waits there.
    std::uint64_t again = 0;
    EXPECT_FALSE(uploads.Defer("\\C\\New\\a.txt", 1, &again));
    EXPECT_TRUE(uploads.Defer("\\C\\Dir\\a.txt", 1, &again));
    uploads.Dropped("\\C\\Dir\\a.txt");
    std::string path;
    EXPECT_EQ(uploads.Take(a, 1, &path), State::Due);
    EXPECT_EQ(path, "\\C\\New\\a.txt");
    // What waited for the replaced item's file is dropped with it.
    EXPECT_EQ(uploads.Take(target, 1, &path), State::Gone);

    uploads.Moved("\\C\\New\\Sub\\d.txt", "\\C\\d.txt"); // a file moved up
    EXPECT_EQ(uploads.Take(deep, 1, &path), State::Due);
    EXPECT_EQ(path, "\\C\\d.txt");
    // Names that only begin alike do not move.
    EXPECT_EQ(uploads.Take(sibling, 1, &path), State::Due);
    EXPECT_EQ(path, "\\C\\Dir2\\s.txt");
    EXPECT_EQ(uploads.Take(prefix, 1, &path), State::Due);
    EXPECT_EQ(path, "\\C\\Dirt.txt");
}

TEST(DeferredUploads, GoWithTheFileOrFolder) {
    CNokDeferredUploads uploads;
    std::uint64_t a = 0, b = 0, c = 0, spaced = 0, marked = 0;
    uploads.Defer("\\C\\Dir\\a.txt", 1, &a);
    uploads.Defer("\\C\\Dir\\Sub\\b.txt", 1, &b);
    uploads.Defer("\\C\\c.txt", 1, &c);
    // Names that begin with the folder's and go on with a byte sorting
    // before or after the backslash stay.
    uploads.Defer("\\C\\Dir A\\s.txt", 1, &spaced);
    uploads.Defer("\\C\\Dir[1].txt", 1, &marked);
    uploads.Dropped("\\C\\Dir");
    std::string path;
    EXPECT_EQ(uploads.Take(a, 1, &path), State::Gone);
    EXPECT_EQ(uploads.Take(b, 1, &path), State::Gone);
    EXPECT_EQ(uploads.Take(c, 1, &path), State::Due);
    EXPECT_EQ(uploads.Take(spaced, 1, &path), State::Due);
    EXPECT_EQ(uploads.Take(marked, 1, &path), State::Due);
    EXPECT_EQ(uploads.Count(), 0u);
}

} // namespace
} // namespace kestrune
