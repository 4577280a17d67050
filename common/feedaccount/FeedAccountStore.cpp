#include "common/feedaccount/FeedAccountStore.h"

#include "common/feedaccount/FeedPasswordValue.h"
#include "common/feedaccount/SyncTimeText.h"
#include "platform/registry/RegKey.h"
#include "platform/registry/RegTransaction.h"
#include "platform/win/Utf.h"

namespace kestrune {

namespace {

// Text values are read into a buffer of 2048 UTF-16 characters; a longer
// value counts as missing.
constexpr std::size_t kMaxTextBytes = 2048 * 2;

constexpr LONG Err(DWORD e) {
    return static_cast<LONG>(e);
}

// A REG_SZ (or REG_EXPAND_SZ) value up to its first NUL; false when it is
// missing, of another type, too long or not UTF-16.
bool ReadText(const RegKey& key, std::string_view name, std::string& out) {
    RegValue v;
    if (key.QueryValue(name, v) != ERROR_SUCCESS)
        return false;
    if ((v.type != REG_SZ && v.type != REG_EXPAND_SZ) || v.data.size() > kMaxTextBytes)
        return false;
    auto text = Utf16ToUtf8(FromUtf16LeBytes(v.data.data(), v.data.size()));
    if (!text)
        return false;
    out = std::move(*text);
    return true;
}

// A REG_DWORD value; 0 when it is missing or of another type or size.
DWORD ReadNumber(const RegKey& key, std::string_view name) {
    DWORD value = 0;
    if (key.QueryDWORD(name, value) != ERROR_SUCCESS)
        return 0;
    return value;
}

// The time a "SyncTime" text stands for; 0 (no last sync) when it is no time.
std::int64_t SyncTimeOf(const std::string& text) {
    return ParseSyncTime(text).value_or(0);
}

// Opens (or creates) the account key and runs the writes, stopping at the
// first that fails.
LONG WriteMailValues(const std::string& key, const MailFeedAccount& a) {
    if (a.protocol != MailProtocol::Pop3 && a.protocol != MailProtocol::Exchange)
        return Err(ERROR_INVALID_PARAMETER);
    const std::string path = MailProtocolKeyPath(key, a.protocol);
    RegKey k;
    LONG e;
    if ((e = k.Create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE)) != ERROR_SUCCESS)
        return e;
    if ((e = k.SetString("SyncTime", FormatSyncTime(a.lastSyncTime))) != ERROR_SUCCESS ||
        (e = k.SetDWORD("SeekTime", a.seekTime)) != ERROR_SUCCESS ||
        (e = k.SetString("0", a.server)) != ERROR_SUCCESS ||
        (e = k.SetDWORD("1", a.port)) != ERROR_SUCCESS ||
        (e = k.SetString("2", a.account)) != ERROR_SUCCESS ||
        // A password that cannot be stored fails the whole write, so the
        // folder keeps its old account rather than lose the password.
        (e = WriteFeedPassword(path, a.password)) != ERROR_SUCCESS ||
        (e = k.SetString("4", a.messageFolder)) != ERROR_SUCCESS ||
        (e = k.SetDWORD("SyncRange", a.syncRange)) != ERROR_SUCCESS ||
        (e = k.SetDWORD("MailStatus", a.mailStatus)) != ERROR_SUCCESS)
        return e;
    return Err(ERROR_SUCCESS);
}

LONG WriteImageValues(const std::string& key, const ImageFeedAccount& a) {
    const std::string path = ImageAccountKeyPath(key);
    RegKey k;
    LONG e;
    if ((e = k.Create(HKEY_CURRENT_USER, path, KEY_READ | KEY_WRITE)) != ERROR_SUCCESS)
        return e;
    if ((e = k.SetString("SyncTime", FormatSyncTime(a.lastSyncTime))) != ERROR_SUCCESS ||
        (e = k.SetDWORD("SeekTime", a.seekTime)) != ERROR_SUCCESS ||
        (e = k.SetString("0", a.proxyServer)) != ERROR_SUCCESS ||
        (e = k.SetString("2", a.userAccount)) != ERROR_SUCCESS ||
        (e = k.SetString("5", a.uploadFolder)) != ERROR_SUCCESS ||
        (e = WriteFeedPassword(path, a.password)) != ERROR_SUCCESS)
        return e;
    return Err(ERROR_SUCCESS);
}

// Deletes listKey\folderKey with everything below it; a missing list or
// account is nothing to delete.
LONG DeleteAccountKey(const char* listKey, const std::string& folderKey) {
    RegKey list;
    LONG e = list.Open(HKEY_CURRENT_USER, listKey, KEY_READ | KEY_WRITE);
    if (e == Err(ERROR_FILE_NOT_FOUND))
        return Err(ERROR_SUCCESS);
    if (e != ERROR_SUCCESS)
        return e;
    e = list.DeleteTree(folderKey);
    return e == Err(ERROR_FILE_NOT_FOUND) ? Err(ERROR_SUCCESS) : e;
}

// Runs fn as one transaction on the user's hive; commits only when it
// succeeds.
template <class Fn> LONG InTransaction(Fn&& fn) {
    RegTransaction txn(HKEY_CURRENT_USER);
    if (txn.Status() != ERROR_SUCCESS)
        return txn.Status();
    const LONG e = fn();
    if (e != ERROR_SUCCESS)
        return e; // rolled back
    return txn.Commit();
}

// Runs fn with the account key of a folder as one transaction; a folder
// path that names no account is refused before anything is opened.
template <class Fn> LONG InAccountTransaction(std::string_view folderPath, Fn&& fn) {
    const std::string key = FeedAccountKey(folderPath);
    if (key.empty())
        return Err(ERROR_INVALID_PARAMETER);
    return InTransaction([&] { return fn(key); });
}

LONG ListKeys(const char* listKey, std::vector<std::string>& keys) {
    RegKey list;
    const LONG e = list.Open(HKEY_CURRENT_USER, listKey, KEY_READ);
    if (e != ERROR_SUCCESS)
        return e;
    return list.SubKeyNames(keys);
}

} // namespace

LONG WriteMailFeedAccount(std::string_view folderPath, const MailFeedAccount& account) {
    return InAccountTransaction(
        folderPath, [&](const std::string& key) { return WriteMailValues(key, account); });
}

LONG WriteImageFeedAccount(std::string_view folderPath, const ImageFeedAccount& account) {
    return InAccountTransaction(
        folderPath, [&](const std::string& key) { return WriteImageValues(key, account); });
}

LONG DeleteMailFeedAccount(std::string_view folderPath) {
    return InAccountTransaction(folderPath, [&](const std::string& key) {
        return DeleteAccountKey(kMailSyncKeyPath, key);
    });
}

LONG DeleteImageFeedAccount(std::string_view folderPath) {
    return InAccountTransaction(folderPath, [&](const std::string& key) {
        return DeleteAccountKey(kImageSyncKeyPath, key);
    });
}

LONG SaveMailFeedAccount(std::string_view folderPath, const MailFeedAccount& account) {
    return InAccountTransaction(folderPath, [&](const std::string& key) {
        LONG e = DeleteAccountKey(kMailSyncKeyPath, key);
        if (e == ERROR_SUCCESS && account.protocol != MailProtocol::None)
            e = WriteMailValues(key, account);
        return e;
    });
}

LONG SaveImageFeedAccount(std::string_view folderPath, const ImageFeedAccount& account) {
    return InAccountTransaction(folderPath, [&](const std::string& key) {
        LONG e = DeleteAccountKey(kImageSyncKeyPath, key);
        if (e == ERROR_SUCCESS && !account.userAccount.empty())
            e = WriteImageValues(key, account);
        return e;
    });
}

MailProtocol ReadMailFeedAccount(std::string_view folderPath, MailFeedAccount& out) {
    return ReadMailFeedAccountByKey(FeedAccountKey(folderPath), out);
}

void ReadImageFeedAccount(std::string_view folderPath, ImageFeedAccount& out) {
    ReadImageFeedAccountByKey(FeedAccountKey(folderPath), out);
}

MailProtocol ReadMailFeedAccountByKey(const std::string& folderKey, MailFeedAccount& out) {
    if (folderKey.empty())
        return MailProtocol::None;
    RegKey account;
    if (account.Open(HKEY_CURRENT_USER, MailAccountKeyPath(folderKey), KEY_READ) != ERROR_SUCCESS)
        return MailProtocol::None;
    // The account's one subkey names its protocol.
    std::vector<std::string> names;
    if (account.SubKeyNames(names) != ERROR_SUCCESS || names.empty())
        return MailProtocol::None;
    MailProtocol protocol;
    if (names[0] == "1")
        protocol = MailProtocol::Pop3;
    else if (names[0] == "2")
        protocol = MailProtocol::Exchange;
    else
        return MailProtocol::None;
    const std::string path = MailProtocolKeyPath(folderKey, protocol);
    RegKey k;
    if (k.Open(HKEY_CURRENT_USER, path, KEY_READ) != ERROR_SUCCESS)
        return MailProtocol::None;

    std::string syncTime;
    if (!ReadText(k, "4", out.messageFolder) || !ReadText(k, "SyncTime", syncTime))
        return MailProtocol::None;
    out.lastSyncTime = SyncTimeOf(syncTime);
    out.seekTime = ReadNumber(k, "SeekTime");
    out.syncRange = ReadNumber(k, "SyncRange");
    out.mailStatus = ReadNumber(k, "MailStatus");
    if (!ReadText(k, "0", out.server))
        return MailProtocol::None;
    out.port = ReadNumber(k, "1");
    if (!ReadText(k, "2", out.account))
        return MailProtocol::None;
    ReadFeedPassword(path, out.password);
    out.protocol = protocol;
    return protocol;
}

void ReadImageFeedAccountByKey(const std::string& folderKey, ImageFeedAccount& out) {
    if (folderKey.empty())
        return;
    const std::string path = ImageAccountKeyPath(folderKey);
    RegKey k;
    if (k.Open(HKEY_CURRENT_USER, path, KEY_READ) != ERROR_SUCCESS)
        return;
    if (!ReadText(k, "0", out.proxyServer) || !ReadText(k, "2", out.userAccount) ||
        !ReadText(k, "5", out.uploadFolder))
        return;
    ReadFeedPassword(path, out.password);
    std::string syncTime;
    if (!ReadText(k, "SyncTime", syncTime))
        return;
    out.lastSyncTime = SyncTimeOf(syncTime);
    out.seekTime = ReadNumber(k, "SeekTime");
}

LONG ListMailFeedFolderKeys(std::vector<std::string>& keys) {
    return ListKeys(kMailSyncKeyPath, keys);
}

LONG ListImageFeedFolderKeys(std::vector<std::string>& keys) {
    return ListKeys(kImageSyncKeyPath, keys);
}

LONG WriteFeedSyncTime(std::string_view keyPath, std::string_view text) {
    return InTransaction([&] {
        RegKey k;
        // Opening for write never creates: an account deleted meanwhile
        // stays deleted.
        const LONG e = k.Open(HKEY_CURRENT_USER, keyPath, KEY_WRITE);
        if (e != ERROR_SUCCESS)
            return e;
        return k.SetString("SyncTime", text);
    });
}

} // namespace kestrune
