#include "common/feedaccount/FeedPasswordValue.h"

#include "common/crypto/CAESEncRegKey.h"
#include "common/crypto/FeedPasswordKey.h"
#include "platform/registry/RegKey.h"

namespace kestrune {

namespace {

// An accessor of value "3" of the account key, with the feed password key.
LONG PasswordAccessor(const std::string& keyPath, CAESEncRegKey& aes) {
    aes.SetRootKey(HKEY_CURRENT_USER);
    aes.SetSubKey(keyPath.c_str());
    aes.SetValueName(kPasswordValueName);
    return SetFeedPasswordKey(aes);
}

} // namespace

LONG WriteFeedPassword(const std::string& keyPath, const FeedPassword& password) {
    if (password.IsUndecryptable()) {
        RegKey key;
        const LONG e = key.Create(HKEY_CURRENT_USER, keyPath, KEY_READ | KEY_WRITE);
        if (e != ERROR_SUCCESS)
            return e;
        return key.SetBinary(kPasswordValueName, password.undecryptable.data(),
                             password.undecryptable.size());
    }
    CAESEncRegKey aes;
    const LONG e = PasswordAccessor(keyPath, aes);
    if (e != ERROR_SUCCESS)
        return e;
    return aes.WriteString(password.text.c_str(), Protection::Encrypted);
}

void ReadFeedPassword(const std::string& keyPath, FeedPassword& out) {
    out = FeedPassword{};
    CAESEncRegKey aes;
    std::string text;
    LONG e = PasswordAccessor(keyPath, aes);
    if (e == ERROR_SUCCESS)
        e = aes.ReadString(text, Protection::Encrypted);
    if (e == ERROR_SUCCESS) {
        out.text = std::move(text);
        return;
    }
    // Stored bytes that cannot be decrypted here are kept, so that saving the
    // account unedited does not blank its password.
    RegKey key;
    RegValue stored;
    if (key.Open(HKEY_CURRENT_USER, keyPath, KEY_READ) == ERROR_SUCCESS &&
        key.QueryValue(kPasswordValueName, stored) == ERROR_SUCCESS)
        out.undecryptable = std::move(stored.data);
}

} // namespace kestrune
