/*
 * Tests the mapping between folder paths and feed-account folder keys, and the registry paths
 * built from a key. A leading drive letter and colon are dropped and each backslash becomes a
 * colon; a text that is already a key passes unchanged. FolderFromFeedAccountKey turns colons back
 * into backslashes, so a colon inside a folder name makes two folders share one key.
 */
#include "common/feedaccount/FeedAccountKey.h"

#include <gtest/gtest.h>

using namespace kestrune;

TEST(FeedAccountKey, FolderPathsAndKeys) {
    const struct {
        const char* in;
        const char* key;
    } cases[] = {
        {"X:\\A\\B", ":A:B"},
        {"K:\\Mail\\Inbox", ":Mail:Inbox"},
        {":Mail:Inbox", ":Mail:Inbox"}, // a key passes unchanged
        {"\\A\\B", ":A:B"},             // no drive letter: first characters stay
        {"A\\B", "A:B"},
        {"X:\\Phone\\E\\Gr\xC3\xBC\xC3\x9F"
         "e",
         ":Phone:E:Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"X:", ""},
        {"", ""},
    };
    // The drive-only "X:" and the empty path both map to the empty key, which the store refuses.
    for (const auto& c : cases)
        EXPECT_EQ(FeedAccountKey(c.in), c.key) << c.in;
    EXPECT_EQ(FolderFromFeedAccountKey(":Mail:Inbox"), "\\Mail\\Inbox");
}

TEST(FeedAccountKey, AFolderWithAColonHasNoKeyOfItsOwn) {
    // X:\Phone\a:b and X:\Phone\a\b share one key, which leads back to the latter.
    EXPECT_EQ(FeedAccountKey("X:\\Phone\\a:b"), FeedAccountKey("X:\\Phone\\a\\b"));
    EXPECT_EQ(FolderFromFeedAccountKey(FeedAccountKey("X:\\Phone\\a:b")), "\\Phone\\a\\b");
    // Any colon other than the drive's makes the key irreversible, while a bare "X:" still counts
    // as reversible.
    for (const char* folder : {"X:\\Phone\\a:b", "X:\\Phone:\\b", "X::", "\\a:b"})
        EXPECT_FALSE(HasReversibleFeedAccountKey(folder)) << folder;
    for (const char* folder : {"X:\\Phone\\a\\b", "X:\\Mail", "\\Mail\\Inbox", "X:"})
        EXPECT_TRUE(HasReversibleFeedAccountKey(folder)) << folder;
}

TEST(FeedAccountKey, RegistryPathsOfBothAccounts) {
    // Protocol keys are named by number below the folder key: POP3 is "1" and Exchange is "2".
    EXPECT_EQ(MailProtocolKeyPath(":A:B", MailProtocol::Pop3),
              "Software\\Kestrune\\mobile\\mailsync\\:A:B\\1");
    EXPECT_EQ(MailProtocolKeyPath(":A:B", MailProtocol::Exchange),
              "Software\\Kestrune\\mobile\\mailsync\\:A:B\\2");
    EXPECT_EQ(MailAccountKeyPath(":A:B"), "Software\\Kestrune\\mobile\\mailsync\\:A:B");
    EXPECT_EQ(ImageAccountKeyPath(":A:B"), "Software\\Kestrune\\mobile\\gimagesync\\:A:B");
}
