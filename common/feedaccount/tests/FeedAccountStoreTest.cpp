// The feed-account store on the real registry: layout, round trips, the
// transactions of delete-and-write, and reading damaged accounts.
#include "common/feedaccount/FeedAccountStore.h"
#include "common/crypto/FeedPasswordKey.h"
#include "common/feedaccount/FeedPasswordValue.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/win/Utf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

using namespace kestrune;

namespace {

// The registry keys of folder "X:\A\B", whose folder key is ":A:B", below HKEY_CURRENT_USER. The
// tests inspect raw values there.
constexpr char kMailKey[] = "Software\\Kestrune\\mobile\\mailsync\\:A:B";
constexpr char kPop3Key[] = "Software\\Kestrune\\mobile\\mailsync\\:A:B\\1";
constexpr char kExchangeKey[] = "Software\\Kestrune\\mobile\\mailsync\\:A:B\\2";
constexpr char kImageKey[] = "Software\\Kestrune\\mobile\\gimagesync\\:A:B";
// A fixed instant used as lastSyncTime. With TZ set to UTC, it formats to the SyncTime text the
// tests compare.
constexpr std::int64_t k1430 = 1261751400; // 2009-12-25 14:30:00 UTC

class Store : public ::testing::Test {
protected:
    // Gives the openssl test a directory for its cipher and plain files.
    paths::testing::TempRoot root;

    void SetUp() override {
        // SyncTime is stored as local time, so the zone is pinned to UTC to make formatted and
        // parsed times fixed. tzset makes the change take effect.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // Restores the process zone, so later tests see the environment's own.
        unsetenv("TZ");
        tzset();
    }

    // A POP3 account whose fields all differ from the defaults, so a read that drops any of them
    // fails the equality check. The password holds non-ASCII UTF-8 bytes.
    static MailFeedAccount Pop3() {
        MailFeedAccount a;
        a.protocol = MailProtocol::Pop3;
        a.lastSyncTime = k1430;
        a.seekTime = 4;
        a.server = "pop.example.org";
        a.port = 995;
        a.account = "jane";
        a.password = FeedPassword::FromText("s3cr\xC3\xA9t");
        a.syncRange = 1;
        a.mailStatus = 1;
        return a;
    }
    // Server, port, account and password stay at their defaults. They are still written, as empty
    // texts and 0, as ValuesHaveTheirNamesAndTypes checks.
    static MailFeedAccount Exchange() {
        MailFeedAccount a;
        a.protocol = MailProtocol::Exchange;
        a.lastSyncTime = k1430;
        a.seekTime = 2;
        a.messageFolder = "Inbox";
        return a;
    }
    // An image account with every field set, so each of "0", "2", "3", "5", "SyncTime" and
    // "SeekTime" is checked by the round trip.
    static ImageFeedAccount Image() {
        ImageFeedAccount a;
        a.lastSyncTime = k1430;
        a.seekTime = 7;
        a.userAccount = "jane";
        a.password = FeedPassword::FromText("pw");
        a.proxyServer = "proxy:8080";
        a.uploadFolder = "/home/jane/upload";
        return a;
    }

    static bool KeyExists(const std::string& path) {
        RegKey k;
        return k.Open(HKEY_CURRENT_USER, path, KEY_READ) == ERROR_SUCCESS;
    }
    // A missing key or value gives a default RegValue, so a comparison fails instead of the helper
    // aborting.
    static RegValue Value(const std::string& path, const char* name) {
        RegKey k;
        RegValue v;
        if (k.Open(HKEY_CURRENT_USER, path, KEY_READ) == ERROR_SUCCESS)
            k.QueryValue(name, v);
        return v;
    }
    // An ASSERT inside a void helper returns only from the helper; the test goes on and later
    // checks report the damage.
    static void SetValue(const std::string& path, const char* name, DWORD type,
                         std::vector<BYTE> data) {
        RegKey k;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, path), ERROR_SUCCESS);
        ASSERT_EQ(k.SetValue(name, type, data.data(), data.size()), ERROR_SUCCESS);
    }
    static void SetText(const std::string& path, const char* name, const char* text) {
        RegKey k;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, path), ERROR_SUCCESS);
        ASSERT_EQ(k.SetString(name, text), ERROR_SUCCESS);
    }
    // Stores a known feed password key pair (32 times the byte b).
    static void SetKeyPair(BYTE b) {
        // Replaces the stored key pair. Passwords written afterwards use the new pair, and those
        // written earlier no longer decrypt.
        const std::vector<BYTE> pair(32, b);
        SetValue(kFeedPasswordKeyKey, kFeedPasswordKeyValue, REG_BINARY, pair);
    }
    static void Remove(const std::string& path, const char* name) {
        RegKey k;
        ASSERT_EQ(k.Open(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE), ERROR_SUCCESS);
        ASSERT_EQ(k.DeleteValue(name), ERROR_SUCCESS);
    }
};

// Registry text as stored: UTF-16LE bytes including the terminating NUL.
std::vector<BYTE> Utf16Z(const char16_t* s) {
    return ToUtf16LeBytes(s, true);
}

} // namespace

TEST_F(Store, AccountsReadBackAsWritten) {
    ASSERT_EQ(WriteMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    ASSERT_EQ(WriteImageFeedAccount("X:\\A\\B", Image()), ERROR_SUCCESS);
    MailFeedAccount mail;
    EXPECT_EQ(ReadMailFeedAccount("X:\\A\\B", mail), MailProtocol::Pop3);
    EXPECT_EQ(mail, Pop3());
    ImageFeedAccount image;
    ReadImageFeedAccount(":A:B", image); // a folder key reads the same account
    EXPECT_EQ(image, Image());

    // Save removes the POP3 account before writing the Exchange one. The by-key reader takes
    // ":A:B" as it stands.
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Exchange()), ERROR_SUCCESS);
    MailFeedAccount exchange;
    EXPECT_EQ(ReadMailFeedAccountByKey(":A:B", exchange), MailProtocol::Exchange);
    EXPECT_EQ(exchange, Exchange());
}

TEST_F(Store, ValuesHaveTheirNamesAndTypes) {
    ASSERT_EQ(WriteMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    // Local time equals UTC here, so k1430 formats to this text with seconds 00.
    EXPECT_EQ(Value(kPop3Key, "SyncTime").type, REG_SZ);
    EXPECT_EQ(Value(kPop3Key, "SyncTime").data, Utf16Z(u"20091225143000"));
    EXPECT_EQ(Value(kPop3Key, "SeekTime").data, (std::vector<BYTE>{4, 0, 0, 0}));
    EXPECT_EQ(Value(kPop3Key, "SeekTime").type, REG_DWORD);
    EXPECT_EQ(Value(kPop3Key, "0").data, Utf16Z(u"pop.example.org"));
    // 995 is 0x03E3, stored little-endian.
    EXPECT_EQ(Value(kPop3Key, "1").data, (std::vector<BYTE>{0xE3, 0x03, 0, 0}));
    EXPECT_EQ(Value(kPop3Key, "2").data, Utf16Z(u"jane"));
    EXPECT_EQ(Value(kPop3Key, "3").type, REG_BINARY);
    EXPECT_EQ(Value(kPop3Key, "3").data.size(), 16u);  // 7 characters and NUL: one block
    EXPECT_EQ(Value(kPop3Key, "4").data, Utf16Z(u"")); // empty for POP3
    EXPECT_EQ(Value(kPop3Key, "SyncRange").type, REG_DWORD);
    EXPECT_EQ(Value(kPop3Key, "MailStatus").type, REG_DWORD);

    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Exchange()), ERROR_SUCCESS);
    // Exchange writes every numbered value, even the empty POP3 ones, so the layout is the same
    // for both protocols.
    EXPECT_EQ(Value(kExchangeKey, "0").data, Utf16Z(u""));
    EXPECT_EQ(Value(kExchangeKey, "1").data, (std::vector<BYTE>{0, 0, 0, 0}));
    EXPECT_EQ(Value(kExchangeKey, "2").data, Utf16Z(u""));
    EXPECT_EQ(Value(kExchangeKey, "3").data.size(), 16u); // the empty text encrypted
    EXPECT_EQ(Value(kExchangeKey, "4").data, Utf16Z(u"Inbox"));

    ASSERT_EQ(WriteImageFeedAccount("X:\\A\\B", Image()), ERROR_SUCCESS);
    EXPECT_EQ(Value(kImageKey, "0").data, Utf16Z(u"proxy:8080"));
    EXPECT_EQ(Value(kImageKey, "2").data, Utf16Z(u"jane"));
    EXPECT_EQ(Value(kImageKey, "5").data, Utf16Z(u"/home/jane/upload"));
    EXPECT_EQ(Value(kImageKey, "3").type, REG_BINARY);
    EXPECT_EQ(Value(kImageKey, "SeekTime").data, (std::vector<BYTE>{7, 0, 0, 0}));
}

TEST_F(Store, SwitchingProtocolLeavesOnlyTheNewKey) {
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Exchange()), ERROR_SUCCESS);
    RegKey k;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, kMailKey), ERROR_SUCCESS);
    std::vector<std::string> names;
    // Only "2" remains: Save deleted the whole folder account, "1" included, before writing.
    ASSERT_EQ(k.SubKeyNames(names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"2"});

    // The empty protocol and the empty user account remove the accounts.
    ASSERT_EQ(SaveImageFeedAccount("X:\\A\\B", Image()), ERROR_SUCCESS);
    // Protocol None and an empty user account count as empty accounts, so Save deletes and writes
    // nothing.
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", MailFeedAccount{}), ERROR_SUCCESS);
    ASSERT_EQ(SaveImageFeedAccount("X:\\A\\B", ImageFeedAccount{}), ERROR_SUCCESS);
    EXPECT_FALSE(KeyExists(kMailKey));
    EXPECT_FALSE(KeyExists(kImageKey));
    EXPECT_EQ(DeleteMailFeedAccount("X:\\A\\B"), ERROR_SUCCESS); // nothing left: no error
}

TEST_F(Store, FailedSaveKeepsTheOldAccountWhole) {
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    MailFeedAccount bad = Exchange();
    bad.messageFolder = "In\xFF"; // cannot be stored: the write fails after the delete
    // The delete of "1" and the failed write of "2" form one transaction. The rollback restores
    // "1" whole and leaves no "2".
    EXPECT_NE(SaveMailFeedAccount("X:\\A\\B", bad), ERROR_SUCCESS);
    MailFeedAccount read;
    EXPECT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::Pop3);
    EXPECT_EQ(read, Pop3());
    EXPECT_FALSE(KeyExists(kExchangeKey));

    ImageFeedAccount badImage = Image();
    ASSERT_EQ(SaveImageFeedAccount("X:\\A\\B", Image()), ERROR_SUCCESS);
    // A lone lead byte is not valid UTF-8, so the write fails partway. A plain write is also one
    // transaction, so the old image account survives intact.
    badImage.uploadFolder = "\xC3";
    EXPECT_NE(WriteImageFeedAccount("X:\\A\\B", badImage), ERROR_SUCCESS);
    ImageFeedAccount image;
    ReadImageFeedAccount("X:\\A\\B", image);
    EXPECT_EQ(image, Image());
}

TEST_F(Store, EmptyFolderKeyIsRefusedAndTouchesNothing) {
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    ASSERT_EQ(SaveImageFeedAccount("X:\\A\\B", Image()), ERROR_SUCCESS);
    // Both paths give the empty folder key, which would address every account at once.
    for (const char* path : {"", "X:"}) {
        EXPECT_EQ(DeleteMailFeedAccount(path), ERROR_INVALID_PARAMETER) << path;
        EXPECT_EQ(DeleteImageFeedAccount(path), ERROR_INVALID_PARAMETER) << path;
        EXPECT_EQ(SaveMailFeedAccount(path, MailFeedAccount{}), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(SaveImageFeedAccount(path, ImageFeedAccount{}), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(WriteMailFeedAccount(path, Pop3()), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(WriteImageFeedAccount(path, Image()), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(KeyExists(kPop3Key));
    EXPECT_TRUE(KeyExists(kImageKey));
    MailFeedAccount none = Pop3();
    none.protocol = MailProtocol::None;
    // Write refuses protocol None even for a folder with a valid key.
    EXPECT_EQ(WriteMailFeedAccount("X:\\C", none), ERROR_INVALID_PARAMETER);
}

TEST_F(Store, UndecryptablePasswordIsWrittenBackUnchanged) {
    // Starts from a known pair, so the first case can switch to a different one.
    SetKeyPair(0x11);
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    const std::vector<BYTE> written = Value(kPop3Key, "3").data;
    const std::vector<BYTE> damaged(20, 0x5A); // not whole cipher blocks
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::vector<BYTE> stored;
    } cases[] = {
        {"another key", [] { SetKeyPair(0x22); }, written},
        {"damaged data", [&] { SetValue(kPop3Key, "3", REG_BINARY, damaged); }, damaged},
    };
    // The cases run in order and share state: after the first, pair 0x22 is current, and the
    // damaged bytes of the second would not decrypt under any pair.
    for (const auto& c : cases) {
        c.spoil();
        MailFeedAccount read;
        // The account still reads as complete. Only the password text is empty, and the raw stored
        // bytes are kept.
        ASSERT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::Pop3) << c.name;
        EXPECT_EQ(read.password.text, "") << c.name;
        EXPECT_EQ(read.password.undecryptable, c.stored) << c.name;

        // The page saves the account with the password untouched.
        read.seekTime = 5;
        // Save writes the kept bytes back verbatim rather than encrypting an empty text.
        ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", read), ERROR_SUCCESS);
        EXPECT_EQ(Value(kPop3Key, "3").data, c.stored) << c.name;
        EXPECT_EQ(Value(kPop3Key, "3").type, REG_BINARY) << c.name;
    }

    // An edited password replaces the kept bytes.
    MailFeedAccount read;
    // The stored value is now the damaged bytes from the last case, so this read keeps them as
    // undecryptable.
    ASSERT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::Pop3);
    read.password = FeedPassword::FromText("new");
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", read), ERROR_SUCCESS);
    MailFeedAccount again;
    ASSERT_EQ(ReadMailFeedAccount("X:\\A\\B", again), MailProtocol::Pop3);
    // FromText clears the kept bytes. The new text is encrypted with the current pair and decrypts
    // back.
    EXPECT_EQ(again.password, FeedPassword::FromText("new"));
}

TEST_F(Store, StoredPasswordDecryptsWithOpenssl) {
    SetKeyPair(0x00);
    FeedPasswordKeyPair pair;
    // A pattern pair: bytes 0 to 15 serve as the AES key and 16 to 31 as the IV, which is how
    // hex() hands them to openssl below.
    for (int i = 0; i < 32; ++i)
        pair[i] = static_cast<BYTE>(i * 7 + 3);
    {
        RegKey k;
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, kFeedPasswordKeyKey), ERROR_SUCCESS);
        ASSERT_EQ(k.SetBinary(kFeedPasswordKeyValue, pair.data(), pair.size()), ERROR_SUCCESS);
    }
    ImageFeedAccount a = Image();
    a.password = FeedPassword::FromText("Gr\xC3\xBC\xC3\x9F"
                                        "e, 7 chars+");
    ASSERT_EQ(WriteImageFeedAccount("X:\\A\\B", a), ERROR_SUCCESS);
    const std::vector<BYTE> cipher = Value(kImageKey, "3").data;
    // Fifteen characters and the NUL make 32 bytes, two whole blocks. PKCS #7 then adds a full
    // block, giving 48.
    EXPECT_EQ(cipher.size(), 48u); // 15 characters and NUL, then a whole block of padding

    const std::string in = root.path() + "/cipher.bin", out = root.path() + "/plain.bin";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(cipher.data()),
               static_cast<std::streamsize>(cipher.size()));
    // Lower-case hex of the 16 pair bytes starting at from, the form openssl's -K and -iv take.
    auto hex = [&](int from) {
        std::string h;
        char b[3];
        for (int i = from; i < from + 16; ++i) {
            std::snprintf(b, sizeof b, "%02x", pair[i]);
            h += b;
        }
        return h;
    };
    const std::string key = hex(0), iv = hex(16);
    process::RunOptions options;
    options.spawn.searchPath = true;
    // openssl is found on PATH and checks and strips the PKCS #7 padding, so wrong padding also
    // gives a nonzero exit.
    const process::RunResult run = process::RunProgram(
        {"openssl", "enc", "-d", "-aes-128-cbc", "-K", key, "-iv", iv, "-in", in, "-out", out},
        options);
    ASSERT_EQ(run.exitCode, 0);
    std::ifstream plain(out, std::ios::binary);
    const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(plain)),
                                  std::istreambuf_iterator<char>());
    // The plain bytes must equal what was encrypted: the UTF-16LE text and its NUL.
    EXPECT_EQ(bytes, Utf16Z(u"Gr\u00FC\u00DFe, 7 chars+"));
}

TEST_F(Store, IncompleteOrDamagedMailAccountsReadAsNone) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"no server", [] { Remove(kPop3Key, "0"); }},
        {"no account", [] { Remove(kPop3Key, "2"); }},
        {"no message folder", [] { Remove(kPop3Key, "4"); }},
        {"no sync time", [] { Remove(kPop3Key, "SyncTime"); }},
        {"folder as a number",
         [] {
             // A required text stored as REG_DWORD makes the account incomplete, unlike the
             // numeric values, which fall back to 0.
             SetValue(kPop3Key, "4", REG_DWORD, {1, 0, 0, 0});
         }},
        {"server as bytes",
         [] {
             // Text stored as REG_BINARY is not accepted as the server.
             SetValue(kPop3Key, "0", REG_BINARY, {'a', 0, 0, 0});
         }},
        {"text of 2049 characters",
         [] { SetValue(kPop3Key, "2", REG_SZ, std::vector<BYTE>(2049 * 2 + 2, 'a')); }},
        {"unknown protocol",
         [] {
             // Adds protocol key "0" and removes "1". The reader takes the first protocol key, now
             // "0", which is neither "1" nor "2".
             SetText(std::string(kMailKey) + "\\0", "4", "");
             RegKey k;
             k.Open(HKEY_CURRENT_USER, kMailKey, KEY_READ | KEY_WRITE);
             k.DeleteTree("1");
         }},
        {"protocol 3",
         [] {
             RegKey k;
             k.Open(HKEY_CURRENT_USER, kMailKey, KEY_READ | KEY_WRITE);
             k.DeleteTree("1");
             // "3" is not a known protocol number, so this account reads as None too.
             SetText(std::string(kMailKey) + "\\3", "4", "");
         }},
        {"no protocol key",
         [] {
             RegKey k;
             k.Open(HKEY_CURRENT_USER, kMailKey, KEY_READ | KEY_WRITE);
             k.DeleteTree("1");
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from a freshly saved complete account. Save first deletes whatever keys
        // the previous case added, such as "0" or "3".
        ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
        c.damage();
        MailFeedAccount read;
        EXPECT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::None) << c.name;
    }
    // An Exchange account lacking "0" and "2" is incomplete too.
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Exchange()), ERROR_SUCCESS);
    // Exchange writes "0" and "2" as empty texts; removing them entirely makes the account
    // incomplete.
    Remove(kExchangeKey, "0");
    Remove(kExchangeKey, "2");
    MailFeedAccount read;
    EXPECT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::None);
}

TEST_F(Store, OptionalValuesFallBackToZero) {
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    SetText(kPop3Key, "SeekTime", "4");                     // wrong type
    // A REG_DWORD of six bytes is also unusable, so port reads as 0.
    SetValue(kPop3Key, "1", REG_DWORD, {1, 2, 3, 4, 5, 6}); // wrong size
    Remove(kPop3Key, "SyncRange");
    // With "3" missing, the password is the empty FeedPassword, with no kept bytes.
    Remove(kPop3Key, "3");
    SetText(kPop3Key, "SyncTime", "20091325143000"); // month 13: no last sync
    MailFeedAccount read;
    ASSERT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::Pop3);
    EXPECT_EQ(read.seekTime, 0u);
    EXPECT_EQ(read.port, 0u);
    EXPECT_EQ(read.syncRange, 0u);
    // MailStatus was left untouched and keeps the saved 1.
    EXPECT_EQ(read.mailStatus, 1u);
    EXPECT_EQ(read.password, FeedPassword{});
    EXPECT_EQ(read.lastSyncTime, 0);
}

TEST_F(Store, ImageReadStopsAtTheFirstMissingText) {
    // "2" is not stored yet, so reading stops after "0". "5", "SyncTime" and "SeekTime" exist but
    // are never read.
    SetText(kImageKey, "0", "proxy:8080");
    SetText(kImageKey, "5", "/up");
    SetText(kImageKey, "SyncTime", "20091225143000");
    SetValue(kImageKey, "SeekTime", REG_DWORD, {7, 0, 0, 0});
    ImageFeedAccount read;
    ReadImageFeedAccount("X:\\A\\B", read);
    ImageFeedAccount expected;
    expected.proxyServer = "proxy:8080";
    EXPECT_EQ(read, expected);

    SetText(kImageKey, "2", "jane");
    // The text exists, so reading continues past it, but ParseSyncTime needs twelve characters and
    // this gives no last sync.
    SetText(kImageKey, "SyncTime", "2009122514"); // too short: no last sync
    ImageFeedAccount second;
    ReadImageFeedAccount("X:\\A\\B", second);
    EXPECT_EQ(second.userAccount, "jane");
    EXPECT_EQ(second.uploadFolder, "/up");
    EXPECT_EQ(second.lastSyncTime, 0);
    EXPECT_EQ(second.seekTime, 7u);
}

TEST_F(Store, SyncTimeKeepsTheMinuteOnly) {
    MailFeedAccount a = Pop3();
    // The saved time has 30 seconds. The text stores them, but ParseSyncTime reads only to the
    // minute, so those 30 seconds are lost.
    a.lastSyncTime = k1430 - 4 * 3600 - 45 * 60 + 30; // 09:45:30
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", a), ERROR_SUCCESS);
    MailFeedAccount read;
    ASSERT_EQ(ReadMailFeedAccount("X:\\A\\B", read), MailProtocol::Pop3);
    EXPECT_EQ(read.lastSyncTime, a.lastSyncTime - 30);
}

TEST_F(Store, SyncTimeWriteBackNeverRecreatesAnAccount) {
    ASSERT_EQ(SaveMailFeedAccount("X:\\A\\B", Pop3()), ERROR_SUCCESS);
    // WriteFeedSyncTime takes a full registry key path, not a folder path.
    EXPECT_EQ(WriteFeedSyncTime(kPop3Key, "20100101120000"), ERROR_SUCCESS);
    EXPECT_EQ(Value(kPop3Key, "SyncTime").data, Utf16Z(u"20100101120000"));

    ASSERT_EQ(DeleteMailFeedAccount("X:\\A\\B"), ERROR_SUCCESS);
    // The account key is gone, and the write creates neither it nor its parent.
    EXPECT_EQ(WriteFeedSyncTime(kPop3Key, "20100101120000"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(KeyExists(kMailKey));
}

TEST_F(Store, ListsFolderKeysInOrder) {
    std::vector<std::string> keys;
    // Before any save there is no "mailsync" key to list.
    EXPECT_EQ(ListMailFeedFolderKeys(keys), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SaveMailFeedAccount("X:\\Mail\\B", Pop3()), ERROR_SUCCESS);
    ASSERT_EQ(SaveMailFeedAccount("X:\\Mail\\A", Exchange()), ERROR_SUCCESS);
    ASSERT_EQ(ListMailFeedFolderKeys(keys), ERROR_SUCCESS);
    // Sorted order, not the order in which the accounts were saved.
    EXPECT_EQ(keys, (std::vector<std::string>{":Mail:A", ":Mail:B"}));
}
