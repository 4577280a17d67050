// The pace of failed uploads: the pause before the next try doubles with
// each failure in a row up to its bound and starts afresh once the content
// arrived; the phone's return makes every waiting file due at once; a file
// keeps its place through renames of it and of its folders, and goes with
// it.
#include "kestrune/phone/nokfs/NokUploadRetries.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::int64_t kFirst = CNokUploadRetries::kFirstRetrySeconds;
constexpr std::int64_t kLongest = CNokUploadRetries::kLongestRetrySeconds;

TEST(UploadRetries, ThePauseDoublesUpToItsBoundAndStartsAfresh) {
    CNokUploadRetries retries;
    EXPECT_EQ(retries.DueAt("\\C\\a.txt"), 0);
    std::int64_t pause = kFirst;
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(retries.Failed("\\C\\a.txt", 1000), 1000 + pause) << i;
        EXPECT_EQ(retries.DueAt("\\C\\a.txt"), 1000 + pause);
        pause = std::min(pause * 2, kLongest);
    }
    EXPECT_EQ(retries.Failed("\\C\\a.txt", 1000), 1000 + kLongest);
    retries.Arrived("\\C\\a.txt");
    EXPECT_EQ(retries.DueAt("\\C\\a.txt"), 0);
    EXPECT_EQ(retries.Failed("\\C\\a.txt", 2000), 2000 + kFirst);
}

TEST(UploadRetries, ThePhonesReturnMakesEveryWaitingFileDue) {
    CNokUploadRetries retries;
    retries.Failed("\\C\\a.txt", 1000);
    retries.Failed("\\C\\a.txt", 1000);
    retries.WaitForPhone("\\C\\b.txt");
    EXPECT_EQ(retries.DueAt("\\C\\b.txt"), 0);
    std::vector<std::string> due = retries.Resume(1001);
    std::sort(due.begin(), due.end());
    EXPECT_EQ(due, (std::vector<std::string>{"\\C\\a.txt", "\\C\\b.txt"}));
    EXPECT_EQ(retries.DueAt("\\C\\a.txt"), 1001);
    // Its pace goes on where it was.
    EXPECT_EQ(retries.Failed("\\C\\a.txt", 1001), 1001 + 4 * kFirst);
    // An edit made while the phone is away keeps the pace it had.
    retries.WaitForPhone("\\C\\a.txt");
    EXPECT_EQ(retries.DueAt("\\C\\a.txt"), 1001 + 4 * kFirst);
}

TEST(UploadRetries, FollowAndGoWithTheFileAndItsFolders) {
    CNokUploadRetries retries;
    retries.Failed("\\C\\Dir\\a.txt", 1000);
    retries.Failed("\\C\\Dir\\Sub\\b.txt", 1000);
    retries.Failed("\\C\\Dirt.txt", 1000);
    retries.Failed("\\C\\New\\a.txt", 900); // replaced by the rename
    retries.Moved("\\C\\Dir", "\\C\\New");
    EXPECT_EQ(retries.DueAt("\\C\\Dir\\a.txt"), 0);
    EXPECT_EQ(retries.DueAt("\\C\\New\\a.txt"), 1000 + kFirst);
    EXPECT_EQ(retries.DueAt("\\C\\New\\Sub\\b.txt"), 1000 + kFirst);
    EXPECT_EQ(retries.DueAt("\\C\\Dirt.txt"), 1000 + kFirst);
    retries.Dropped("\\C\\New");
    EXPECT_EQ(retries.Count(), 1u);
    EXPECT_EQ(retries.DueAt("\\C\\Dirt.txt"), 1000 + kFirst);
}

} // namespace
} // namespace kestrune
