// A folder's page with its image-feed and mail-feed accounts: what it shows,
// the rules of the mail items, and what applying it leaves in the store.
#include "kestruneprop/testing/PropTestSupport.h"

#include "common/feedaccount/FeedAccountStore.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/testing/RegistryDump.h"

#include <ctime>

using namespace kestrune;
using namespace kestrune::prop;
using namespace kestrune::prop::testing;
using namespace kestrune::shellext::testing;
using K = SyncRecordKind;

namespace {

// The two differ by 2712 seconds (45 min 12 s), which the hour rounding removes.
constexpr std::int64_t k134512 = 1261748712; // 2009-12-25 13:45:12 UTC
constexpr std::int64_t k1300 = 1261746000;   // 2009-12-25 13:00:00 UTC

class FeedPage : public PropTest {
protected:
    void SetUp() override {
        PropTest::SetUp();
        // A phone folder with a MobileFolder record gets the mobile page with both feed groups.
        folder = drive.Folder("Phone\\E\\Mail");
        drive.SetRecord("Phone\\E\\Mail", MakeRecord(K::MobileFolder));
    }
    // Every test here expects exactly one page, shown before it is returned.
    Sheet Open() {
        Sheet s = OpenSheet({folder});
        EXPECT_EQ(s.pages.size(), 1u);
        s.ShowAll();
        return s;
    }
    std::string folder;
};

bool KeyExists(const std::string& path) {
    RegKey k;
    return k.Open(HKEY_CURRENT_USER, path) == ERROR_SUCCESS;
}

} // namespace

// No stored account: protocol index 0, mail items disabled, image seek time at index 4, both dates
// at the current time.
TEST_F(FeedPage, FolderWithoutAccountsShowsTheDefaults) {
    const std::int64_t before = std::time(nullptr);
    Sheet s = Open();
    EXPECT_EQ(s.Item(0, "Protocol").Shown(), "");
    for (const char* item : {"POP3 Server", "POP3 Server Port", "POP3 Account", "POP3 Password",
                             "Message Folder", "Mail Feed/Seek Time", "Sync Range", "Mail Status"})
        EXPECT_FALSE(s.Item(0, item).enabled) << item;
    // EnableMailItems does not switch the mail date, so it stays enabled while the other mail
    // items are off.
    EXPECT_TRUE(s.Item(0, "Mail Feed/Last Sync Date").enabled);
    EXPECT_TRUE(s.Item(0, "User Account").enabled);
    EXPECT_EQ(s.Item(0, "GImage Feed/Seek Time").Shown(), "30 min");
    for (const char* item : {"Mail Feed/Last Sync Date", "GImage Feed/Last Sync Date"}) {
        // The default date is now, so it lies between the time taken before opening and the time
        // after.
        EXPECT_GE(s.Item(0, item).time, before) << item;
        EXPECT_LE(s.Item(0, item).time, std::time(nullptr)) << item;
    }
    // Group order: switch, image feed, mail feed, system.
    std::vector<std::string> groups;
    // Only category rows are collected, in list order, to check the group order FillMobilePage
    // produces.
    for (std::size_t i = 0; i < s.List(0).Count(); ++i)
        if (s.List(0).Item(static_cast<int>(i)).kind == shell::PropertyKind::Category)
            groups.push_back(s.List(0).Item(static_cast<int>(i)).name);
    EXPECT_EQ(groups,
              (std::vector<std::string>{"Synchronization", "GImage Feed", "Mail Feed", "System"}));

    // Applied unchanged: no account appears.
    s.Apply();
    // An unchanged page saves a mail account with no protocol and an image account with no user;
    // neither leaves a key.
    EXPECT_FALSE(KeyExists("Software\\Kestrune\\mobile\\mailsync\\:Phone:E:Mail"));
    EXPECT_FALSE(KeyExists("Software\\Kestrune\\mobile\\gimagesync\\:Phone:E:Mail"));
}

TEST_F(FeedPage, Pop3AndImageAccountsRoundTripWithPasswordsNeverInClear) {
    {
        Sheet s = Open();
        // Index 1 (POP3) enables the POP3 items and leaves the message folder and mail status
        // disabled.
        s.Set(0, "Protocol", 1);
        EXPECT_TRUE(s.Item(0, "POP3 Server").enabled);
        EXPECT_FALSE(s.Item(0, "Message Folder").enabled);
        EXPECT_FALSE(s.Item(0, "Mail Status").enabled);
        s.SetText(0, "POP3 Server", "pop.example.org");
        ASSERT_TRUE(s.List(0).UserSetNumber(s.List(0).Find("POP3 Server Port"), 995));
        s.SetText(0, "POP3 Account", "jane");
        s.SetText(0, "POP3 Password", "s3cr3t-mail");
        s.Set(0, "Mail Feed/Seek Time", 3);
        ASSERT_TRUE(s.List(0).UserSetTime(s.List(0).Find("Mail Feed/Last Sync Date"), k134512));
        // Index 1 ("Get All Mails") disables the date, but the date set just before is still
        // saved.
        s.Set(0, "Sync Range", 1);
        EXPECT_FALSE(s.Item(0, "Mail Feed/Last Sync Date").enabled) << "all mails: no date";
        s.SetText(0, "User Account", "pics");
        s.SetText(0, "Password", "s3cr3t-image");
        s.SetText(0, "Proxy Server", "proxy:8080");
        s.SetText(0, "Folder for uploaded images", "/home/u/Pictures");
        // Index 7 is "8 h", checked again after reopening.
        s.Set(0, "GImage Feed/Seek Time", 7);
        ASSERT_TRUE(s.List(0).UserSetTime(s.List(0).Find("GImage Feed/Last Sync Date"), k134512));
        s.Apply();
    }
    MailFeedAccount mail;
    ASSERT_EQ(ReadMailFeedAccount(folder, mail), MailProtocol::Pop3);
    EXPECT_EQ(mail.server, "pop.example.org");
    EXPECT_EQ(mail.port, 995u);
    EXPECT_EQ(mail.account, "jane");
    EXPECT_EQ(mail.password.text, "s3cr3t-mail");
    EXPECT_EQ(mail.messageFolder, "");
    EXPECT_EQ(mail.seekTime, 3u);
    EXPECT_EQ(mail.syncRange, 1u);
    // 13:45:12 is saved as 13:00:00 through DateOf and ToLocalHour.
    EXPECT_EQ(mail.lastSyncTime, k1300) << "the date is saved to the hour";
    ImageFeedAccount image;
    ReadImageFeedAccount(folder, image);
    EXPECT_EQ(image.userAccount, "pics");
    EXPECT_EQ(image.password.text, "s3cr3t-image");
    EXPECT_EQ(image.proxyServer, "proxy:8080");
    EXPECT_EQ(image.uploadFolder, "/home/u/Pictures");
    EXPECT_EQ(image.seekTime, 7u);
    EXPECT_EQ(image.lastSyncTime, k1300);

    const std::string registry = shell::testing::DumpRegistry();
    // Each password is looked for as its UTF-16LE bytes in the registry dump; no match means
    // neither was stored as plain text.
    for (const std::string secret : {"s3cr3t-mail", "s3cr3t-image"}) {
        std::string bytes;
        for (unsigned char c : secret)
            bytes += " " + std::to_string(c) + " 0"; // as UTF-16LE in the dump
        EXPECT_EQ(registry.find(bytes), std::string::npos) << secret;
    }

    Sheet again = Open();
    EXPECT_EQ(again.Item(0, "Protocol").Shown(), "POP3");
    // Eleven asterisks, one per character of the 11-character password.
    EXPECT_EQ(again.Item(0, "POP3 Password").Shown(), "***********");
    // "Inbox" is offered whenever a protocol is set, even though the item is disabled for POP3.
    EXPECT_EQ(again.Item(0, "Message Folder").Shown(), "Inbox");
    EXPECT_EQ(again.Item(0, "GImage Feed/Seek Time").Shown(), "8 h");
}

TEST_F(FeedPage, LastSyncDateShowsTheMinuteAndSavesTheHour) {
    MailFeedAccount a;
    a.protocol = MailProtocol::Exchange;
    a.lastSyncTime = k134512;
    a.messageFolder = "Inbox";
    a.mailStatus = 1;
    // Written directly to the store, so the page has to read an existing Exchange account.
    ASSERT_EQ(WriteMailFeedAccount(folder, a), ERROR_SUCCESS);
    Sheet s = Open();
    EXPECT_EQ(s.Item(0, "Protocol").Shown(), "Exchange");
    // The date item keeps only the minute: 13:45:12 is shown as 13:45:00, 12 seconds earlier.
    EXPECT_EQ(s.Item(0, "Mail Feed/Last Sync Date").time, k134512 - 12);
    EXPECT_TRUE(s.Item(0, "Message Folder").enabled);
    EXPECT_TRUE(s.Item(0, "Mail Status").enabled);
    EXPECT_FALSE(s.Item(0, "POP3 Server").enabled);
    // Applied unchanged, the date is still rounded down to 13:00:00.
    s.Apply();
    MailFeedAccount back;
    ASSERT_EQ(ReadMailFeedAccount(folder, back), MailProtocol::Exchange);
    EXPECT_EQ(back.lastSyncTime, k1300);
    EXPECT_EQ(back.messageFolder, "Inbox");
    EXPECT_EQ(back.mailStatus, 1u);
}

TEST_F(FeedPage, ChangingTheProtocolMovesTheAccountOrRemovesIt) {
    MailFeedAccount pop3;
    pop3.protocol = MailProtocol::Pop3;
    pop3.lastSyncTime = k1300;
    pop3.server = "pop";
    pop3.port = 110;
    pop3.account = "jane";
    pop3.password = FeedPassword::FromText("pw");
    ASSERT_EQ(WriteMailFeedAccount(folder, pop3), ERROR_SUCCESS);
    const std::string key = "Software\\Kestrune\\mobile\\mailsync\\:Phone:E:Mail";
    {
        Sheet s = Open();
        // Switching to Exchange keeps the POP3 texts on the page but disables them; the save below
        // writes none of them.
        s.Set(0, "Protocol", 2);
        EXPECT_EQ(s.Item(0, "POP3 Server").Shown(), "pop") << "typed values stay";
        EXPECT_FALSE(s.Item(0, "POP3 Server").enabled);
        EXPECT_EQ(s.Item(0, "Message Folder").Shown(), "Inbox");
        s.Apply();
    }
    // After the switch no "1" subkey remains under the mail key.
    EXPECT_FALSE(KeyExists(key + "\\1"));
    MailFeedAccount exchange;
    ASSERT_EQ(ReadMailFeedAccount(folder, exchange), MailProtocol::Exchange);
    EXPECT_EQ(exchange.server, "");
    EXPECT_EQ(exchange.port, 0u);
    EXPECT_EQ(exchange.account, "");
    EXPECT_EQ(exchange.password.text, "");
    {
        Sheet s = Open();
        // Mail Status is set first so that the reset to index 0 by protocol 0 can be seen.
        s.Set(0, "Mail Status", 1);
        s.Set(0, "Protocol", 0);
        for (const char* item : {"POP3 Server", "POP3 Account", "POP3 Password", "Message Folder"})
            EXPECT_EQ(s.Item(0, item).Shown(), "") << item;
        EXPECT_EQ(s.Item(0, "Mail Status").number, 0);
        EXPECT_FALSE(s.Item(0, "Mail Status").enabled);
        s.Apply();
    }
    // Saving with no protocol removes the whole mail key.
    EXPECT_FALSE(KeyExists(key));
}

TEST_F(FeedPage, ImageAccountKeepsItsIntervalAndIsRemovedWithItsUser) {
    ImageFeedAccount a;
    a.userAccount = "pics";
    a.seekTime = 0; // "1 min"
    a.lastSyncTime = k1300;
    a.password = FeedPassword::FromText("pw");
    ASSERT_EQ(WriteImageFeedAccount(folder, a), ERROR_SUCCESS);
    {
        Sheet s = Open();
        // A stored account with interval 0 shows "1 min", not the "30 min" default.
        EXPECT_EQ(s.Item(0, "GImage Feed/Seek Time").Shown(), "1 min");
        s.Apply();
    }
    ImageFeedAccount back;
    ReadImageFeedAccount(folder, back);
    // The unedited password text is the read text, so PasswordOf returns the read password.
    EXPECT_EQ(back.seekTime, 0u) << "an unchanged page keeps the stored interval";
    EXPECT_EQ(back.password.text, "pw");
    {
        Sheet s = Open();
        // An empty user saves an empty image account, which removes its key.
        s.SetText(0, "User Account", "");
        s.Apply();
    }
    EXPECT_FALSE(KeyExists("Software\\Kestrune\\mobile\\gimagesync\\:Phone:E:Mail"));
}

TEST_F(FeedPage, PasswordThatCannotBeDecryptedIsWrittenBackUnchanged) {
    ImageFeedAccount a;
    a.userAccount = "pics";
    a.lastSyncTime = k1300;
    a.password = FeedPassword::FromText("pw");
    ASSERT_EQ(WriteImageFeedAccount(folder, a), ERROR_SUCCESS);
    const std::string key = "Software\\Kestrune\\mobile\\gimagesync\\:Phone:E:Mail";
    // Value "3" is overwritten with 31 bytes, which per the inline comment is no whole cipher
    // block.
    const std::vector<BYTE> damaged(31, 0x5A); // no whole cipher block
    {
        RegKey k;
        ASSERT_EQ(k.Open(HKEY_CURRENT_USER, key, KEY_WRITE), ERROR_SUCCESS);
        ASSERT_EQ(k.SetBinary("3", damaged.data(), damaged.size()), ERROR_SUCCESS);
    }
    Sheet s = Open();
    // The damaged bytes show as an empty password.
    EXPECT_EQ(s.Item(0, "Password").Shown(), "");
    // Only another field changes; the empty password text equals the read text, so the read
    // password with its damaged bytes is written back.
    s.SetText(0, "Proxy Server", "proxy");
    s.Apply();
    RegKey k;
    std::vector<BYTE> stored;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
    ASSERT_EQ(k.QueryBinary("3", stored), ERROR_SUCCESS);
    EXPECT_EQ(stored, damaged);
}

// A file's page has no feed groups, so SaveFeeds returns at once and the registry dump stays
// equal.
TEST_F(FeedPage, FilePageLeavesTheFolderAccountsAlone) {
    ImageFeedAccount a;
    a.userAccount = "pics";
    a.lastSyncTime = k1300;
    ASSERT_EQ(WriteImageFeedAccount(folder, a), ERROR_SUCCESS);
    drive.File("Phone\\E\\Mail\\a.txt");
    drive.SetRecord("Phone\\E\\Mail\\a.txt", MakeRecord(K::MobileFile));
    const std::string before = shell::testing::DumpRegistry();
    Sheet s = OpenSheet({drive.Local("Phone\\E\\Mail\\a.txt")});
    s.ShowAll();
    s.Set(0, "Sync Target", 1);
    s.Apply();
    EXPECT_EQ(shell::testing::DumpRegistry(), before);
}

TEST_F(FeedPage, UploadFolderComesFromThePicker) {
    Sheet s = Open();
    services.pick = "/home/u/Pictures";
    const auto id = s.List(0).Find("Folder for uploaded images");
    // The fake services return pick; after reset() the picker acts as cancelled.
    ASSERT_TRUE(s.List(0).UserBrowse(id));
    EXPECT_EQ(s.List(0).Item(id).text, "/home/u/Pictures");
    services.pick.reset();
    ASSERT_TRUE(s.List(0).UserBrowse(id));
    EXPECT_EQ(s.List(0).Item(id).text, "/home/u/Pictures") << "a cancelled picker changes nothing";
}

TEST_F(FeedPage, Pop3PortOutsideItsRangeIsRefusedAndKeepsTheStoredAccount) {
    MailFeedAccount stored;
    stored.protocol = MailProtocol::Pop3;
    stored.lastSyncTime = k1300;
    stored.server = "pop";
    stored.port = 110;
    stored.account = "jane";
    ASSERT_EQ(WriteMailFeedAccount(folder, stored), ERROR_SUCCESS);
    const struct {
        std::int32_t port;
        bool saved;
    } cases[] = {{-5, false}, {0, false}, {65536, false}, {1, true}, {65535, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        services.boxes.clear();
        const std::string before = shell::testing::DumpRegistry();
        Sheet s = Open();
        ASSERT_TRUE(s.List(0).UserSetNumber(s.List(0).Find("POP3 Server Port"), c.port));
        // The image account is part of the same refusal, so on a refused port it is not written
        // either.
        s.SetText(0, "User Account", "pics"); // refused with the mail account
        s.Apply();
        MailFeedAccount back;
        ASSERT_EQ(ReadMailFeedAccount(folder, back), MailProtocol::Pop3);
        if (c.saved) {
            EXPECT_TRUE(services.boxes.empty());
            EXPECT_EQ(back.port, static_cast<std::uint32_t>(c.port));
            EXPECT_TRUE(KeyExists("Software\\Kestrune\\mobile\\gimagesync\\:Phone:E:Mail"));
            // Removes the image account so each case starts from the same registry.
            DeleteImageFeedAccount(folder);
        } else {
            ASSERT_EQ(services.boxes.size(), 1u);
            EXPECT_EQ(services.boxes[0].text, kPop3PortRangeText);
            // Refusal comes before any delete or write, so the dump is unchanged.
            EXPECT_EQ(shell::testing::DumpRegistry(), before) << "nothing stored or deleted";
        }
    }
    // The record's own items are still saved.
    Sheet s = Open();
    // A refused port still lets the record's own change go through: SyncOff becomes 1.
    ASSERT_TRUE(s.List(0).UserSetNumber(s.List(0).Find("POP3 Server Port"), -5));
    s.Set(0, "Activate synchronizing", 0);
    s.Apply();
    EXPECT_EQ(drive.Record("Phone\\E\\Mail")->SyncOff, 1u);
}

TEST_F(FeedPage, FolderWithAColonInItsNameCannotHaveAFeed) {
    // "a:b" would take the key of "a\b": that folder's account is neither
    // shown on a:b's page, nor changed or deleted from it.
    const std::string colon = drive.Folder("Phone\\E\\a:b");
    drive.SetRecord("Phone\\E\\a:b", MakeRecord(K::MobileFolder));
    MailFeedAccount other;
    other.protocol = MailProtocol::Pop3;
    other.lastSyncTime = k1300;
    other.server = "pop.other";
    other.port = 110;
    other.account = "other";
    // The account is written under "a\b", whose key "a:b" would also use.
    ASSERT_EQ(WriteMailFeedAccount(drive.Local("Phone\\E\\a\\b"), other), ERROR_SUCCESS);
    const std::string before = shell::testing::DumpRegistry();

    for (bool withAccount : {false, true}) {
        SCOPED_TRACE(withAccount);
        services.boxes.clear();
        Sheet s = OpenSheet({colon});
        ASSERT_EQ(s.pages.size(), 1u);
        s.ShowAll();
        // The page of "a:b" has no key of its own, so it reads nothing and the stored account is
        // not shown.
        EXPECT_EQ(s.Item(0, "Protocol").Shown(), "");
        EXPECT_EQ(s.Item(0, "POP3 Server").Shown(), "");
        if (withAccount) {
            s.Set(0, "Protocol", 1);
            s.SetText(0, "POP3 Server", "pop.example.org");
            ASSERT_TRUE(s.List(0).UserSetNumber(s.List(0).Find("POP3 Server Port"), 110));
            s.SetText(0, "POP3 Account", "jane");
        }
        // The record is changed in both cases, so the record save can be checked apart from the
        // feed refusal.
        s.Set(0, "Activate synchronizing", 0);
        s.Apply();
        // Applied without an account it says nothing; with one it says why
        // nothing was saved.
        if (withAccount) {
            ASSERT_EQ(services.boxes.size(), 1u);
            EXPECT_EQ(services.boxes[0].text, kColonFolderText);
        } else {
            EXPECT_TRUE(services.boxes.empty());
        }
        // Neither case writes or deletes an account: with nothing typed SaveFeeds returns before
        // writing, with an account it refuses.
        EXPECT_EQ(shell::testing::DumpRegistry(), before);
        EXPECT_EQ(drive.Record("Phone\\E\\a:b")->SyncOff, 1u) << "the record is still saved";
    }
}
