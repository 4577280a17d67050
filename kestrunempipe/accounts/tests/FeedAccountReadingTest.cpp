// What the mail feed reads of the accounts the property page saved, and the
// drive letter.
#include "kestrunempipe/accounts/FeedAccountReading.h"
#include "common/feedaccount/FeedAccountStore.h"
#include "kestrunempipe/accounts/RegistryFeedAccounts.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::paths::testing;

namespace {

// Every test runs with its own TempRoot and the time zone pinned to Europe/Berlin, so results do
// not depend on the machine's zone.
class Reading : public ::testing::Test {
protected:
    TempRoot root;
    ScopedTimeZone tz{"Europe/Berlin"};

    // Writes the raw bytes of "Drive" with any registry type, so the tests can give
    // ReadDriveLetter malformed values as well as good ones.
    static void SetDrive(DWORD type, std::vector<BYTE> data) {
        RegKey k;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kSettingsKeyPath), ERROR_SUCCESS);
        ASSERT_EQ(k.SetValue("Drive", type, data.data(), data.size()), ERROR_SUCCESS);
    }
};

} // namespace

// A round trip: accounts saved by folder path read back equal by path, the inbox account also by
// its key ":Mail:Inbox", and the registry source lists and reads the same keys.
TEST_F(Reading, WhatThePageSavesTheFeedReads) {
    MailFeedAccount pop3;
    pop3.protocol = MailProtocol::Pop3;
    pop3.lastSyncTime = 1261747800; // 2009-12-25 14:30 CET
    pop3.seekTime = 6;
    pop3.server = "pop.example.org";
    pop3.port = 110;
    pop3.account = "jane";
    // The password holds a two-byte UTF-8 sequence, so the round trip covers text beyond ASCII.
    pop3.password = FeedPassword::FromText("p\xC3\xA4ss");
    pop3.mailStatus = 1;
    MailFeedAccount exchange;
    exchange.protocol = MailProtocol::Exchange;
    exchange.lastSyncTime = 1247652000; // 2009-07-15 12:00 CEST
    exchange.messageFolder = "Inbox";
    exchange.syncRange = 1;
    ImageFeedAccount image;
    image.lastSyncTime = 1261747800;
    image.seekTime = 3;
    image.userAccount = "jane";
    image.password = FeedPassword::FromText("pw");
    image.proxyServer = "proxy";
    image.uploadFolder = "/home/jane/up";

    ASSERT_EQ(SaveMailFeedAccount("K:\\Mail\\Pop", pop3), ERROR_SUCCESS);
    ASSERT_EQ(SaveMailFeedAccount("K:\\Mail\\Inbox", exchange), ERROR_SUCCESS);
    // The image account shares the inbox folder with a mail account; the listings below show that
    // the two are kept in separate lists.
    ASSERT_EQ(SaveImageFeedAccount("K:\\Mail\\Inbox", image), ERROR_SUCCESS);

    MailFeedAccount readPop3, readExchange, viaKey;
    EXPECT_EQ(ReadMailFeedSettings("K:\\Mail\\Pop", readPop3), MailProtocol::Pop3);
    EXPECT_EQ(readPop3, pop3);
    EXPECT_EQ(ReadMailFeedSettings("K:\\Mail\\Inbox", readExchange), MailProtocol::Exchange);
    EXPECT_EQ(readExchange, exchange);
    EXPECT_EQ(ReadMailFeedSettings(":Mail:Inbox", viaKey), MailProtocol::Exchange);
    EXPECT_EQ(viaKey, exchange);
    ImageFeedAccount readImage;
    ReadImageFeedSettings("K:\\Mail\\Inbox", readImage);
    EXPECT_EQ(readImage, image);

    RegistryFeedAccounts source;
    std::vector<std::string> keys;
    ASSERT_TRUE(source.ListMailFolderKeys(keys));
    // The Pop account was saved first, yet it is listed second, so the keys do not come back in
    // save order.
    EXPECT_EQ(keys, (std::vector<std::string>{":Mail:Inbox", ":Mail:Pop"}));
    keys.clear();
    ASSERT_TRUE(source.ListImageFolderKeys(keys));
    EXPECT_EQ(keys, std::vector<std::string>{":Mail:Inbox"});
    MailFeedAccount listed;
    EXPECT_EQ(source.ReadMailFeedSettings(":Mail:Pop", listed), MailProtocol::Pop3);
    EXPECT_EQ(listed, pop3);
}

// An image key that holds only value "0", the proxy, reads back as a default account with just
// proxyServer set.
TEST_F(Reading, ImageAccountWithOnlyItsProxyGivesTheDefaults) {
    RegKey k;
    ASSERT_EQ(k.Create(HKEY_CURRENT_USER, std::string(kImageSyncKeyPath) + "\\:Pics"),
              ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("0", "proxy"), ERROR_SUCCESS);
    ImageFeedAccount read;
    ReadImageFeedSettings(":Pics", read);
    ImageFeedAccount expected;
    expected.proxyServer = "proxy";
    EXPECT_EQ(read, expected);
}

// Nothing is saved in this test, so both listing methods report false.
TEST_F(Reading, NoListsNoAccounts) {
    RegistryFeedAccounts source;
    std::vector<std::string> keys;
    EXPECT_FALSE(source.ListMailFolderKeys(keys));
    EXPECT_FALSE(source.ListImageFolderKeys(keys));
}

TEST_F(Reading, DriveLetterIsOneLetter) {
    EXPECT_EQ(ReadDriveLetter(), std::nullopt); // no settings key
    const struct {
        DWORD type;
        std::u16string text;
        std::optional<std::string> expected;
    } cases[] = {
        {REG_SZ, u"K", "K"},
        {REG_SZ, u"k", "k"},
        {REG_EXPAND_SZ, u"K", "K"},
        {REG_SZ, u"", std::nullopt}, // after an unmount
        {REG_SZ, u"K:", std::nullopt},
        {REG_SZ, u"K:\\", std::nullopt},
        {REG_SZ, u"..", std::nullopt},
        {REG_SZ, u"1", std::nullopt},
        {REG_SZ, u"\u00C4", std::nullopt},
        {REG_BINARY, u"K", std::nullopt},
    };
    for (const auto& c : cases) {
        SetDrive(c.type, ToUtf16LeBytes(c.text, true));
        EXPECT_EQ(ReadDriveLetter(), c.expected) << c.type;
    }
    // A REG_DWORD is rejected even though its first byte is 'K'.
    SetDrive(REG_DWORD, {'K', 0, 0, 0});
    EXPECT_EQ(ReadDriveLetter(), std::nullopt);
}
