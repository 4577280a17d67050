// "Unregister All" over the real registry.
#include "kestrunempipe/monitor/UnregisterAll.h"
#include "common/feedaccount/FeedAccountKey.h"
#include "common/feedaccount/FeedAccountStore.h"
#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/win/Win32Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::paths::testing;

namespace {

// A POP3 account with only the fields the store needs to save it.
MailFeedAccount Pop3() {
    MailFeedAccount a;
    a.protocol = MailProtocol::Pop3;
    a.server = "pop.example.org";
    a.account = "jane";
    a.messageFolder = "";
    return a;
}

ImageFeedAccount Image() {
    ImageFeedAccount a;
    a.userAccount = "jane";
    return a;
}

} // namespace

// Saves two mail and two image accounts, removes all of them, and checks that the settings value
// "Drive" beside them stays as it was.
TEST(UnregisterAll, DeletesEveryMailAndImageAccountAndNothingElse) {
    TempRoot root;
    RegKey settings;
    ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, kSettingsKeyPath), ERROR_SUCCESS);
    ASSERT_EQ(settings.SetString("Drive", "K"), ERROR_SUCCESS);
    // Keys of different lengths, the shorter first in the sorted order.
    ASSERT_EQ(SaveMailFeedAccount("K:\\M", Pop3()), ERROR_SUCCESS);
    ASSERT_EQ(SaveMailFeedAccount("K:\\Mail\\Inbox\\Long name", Pop3()), ERROR_SUCCESS);
    ASSERT_EQ(SaveImageFeedAccount("K:\\Images", Image()), ERROR_SUCCESS);
    // A folder name with a non-ASCII letter, which takes more than one byte in UTF-8.
    ASSERT_EQ(SaveImageFeedAccount("K:\\Images\\Ä", Image()), ERROR_SUCCESS);

    EXPECT_EQ(UnregisterAllFeedAccounts(), ERROR_SUCCESS);

    // Both lists are collected into one vector; empty means that no account of either kind is
    // left.
    std::vector<std::string> keys;
    ListMailFeedFolderKeys(keys);
    ListImageFeedFolderKeys(keys);
    EXPECT_TRUE(keys.empty());
    std::string drive;
    RegKey again;
    ASSERT_EQ(again.Open(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(again.QueryString("Drive", drive), ERROR_SUCCESS);
    EXPECT_EQ(drive, "K");
}

TEST(UnregisterAll, NoAccountListsIsNothingToDo) {
    TempRoot root;
    // Neither list exists at first, which counts as nothing to remove. The second call meets only
    // the image list.
    EXPECT_EQ(UnregisterAllFeedAccounts(), ERROR_SUCCESS);
    ASSERT_EQ(SaveImageFeedAccount("K:\\Images", Image()), ERROR_SUCCESS);
    EXPECT_EQ(UnregisterAllFeedAccounts(), ERROR_SUCCESS); // only the image list there
    std::vector<std::string> keys;
    ListImageFeedFolderKeys(keys);
    EXPECT_TRUE(keys.empty());
}

// A registry that cannot be read at all may still hold every account: that
// is a failure, never "nothing to remove".
TEST(UnregisterAll, AnAccountListThatCannotBeOpenedIsAFailure) {
    TempRoot root;
    std::filesystem::create_directories(paths::ConfigDir());
    // Replaces the registry's storage file with 8192 bytes that are no database, so that no list
    // can be read.
    std::ofstream(paths::ConfigDir() + "/hkcu.db", std::ios::binary)
        << std::string(8192, '\x5A'); // not a database
    const LONG result = UnregisterAllFeedAccounts();
    EXPECT_NE(result, ERROR_SUCCESS);
    // Not file-not-found either, because that result would mean there was nothing to remove.
    EXPECT_NE(result, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}
