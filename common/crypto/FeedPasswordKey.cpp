/*
 * Gives each user one 32-byte AES key and IV pair, kept as a REG_BINARY value under
 * HKEY_CURRENT_USER and made from getrandom the first time it is asked for. GetFeedPasswordKeyPair
 * reads it with ReadPair, and only when it is absent does it read again and create it inside one
 * registry transaction. SetFeedPasswordKey hands the pair to a CAESEncRegKey. Every local copy of
 * the pair is zeroed before it goes out of scope.
 */
#include "common/crypto/FeedPasswordKey.h"

#include "platform/registry/RegKey.h"
#include "platform/registry/RegTransaction.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace kestrune {

namespace {

// Turns a Win32 DWORD code into the LONG that the registry calls return, so the two can be
// compared and returned alike.
constexpr LONG Err(DWORD e) {
    return static_cast<LONG>(e);
}

// Found: 0 and the pair; absent: 2; anything else stored there: 13.
LONG ReadPair(FeedPasswordKeyPair& pair) {
    RegKey key;
    LONG e = key.Open(HKEY_CURRENT_USER, kFeedPasswordKeyKey, KEY_READ);
    if (e != ERROR_SUCCESS)
        return e;
    RegValue value;
    if ((e = key.QueryValue(kFeedPasswordKeyValue, value)) != ERROR_SUCCESS)
        return e;
    if (value.type != REG_BINARY || value.data.size() != pair.size())
        return Err(ERROR_INVALID_DATA);
    std::memcpy(pair.data(), value.data.data(), pair.size());
    // The registry buffer also held the pair, so it is wiped before the RegValue is destroyed.
    std::memset(value.data.data(), 0, value.data.size());
    return ERROR_SUCCESS;
}

LONG RandomBytes(BYTE* out, std::size_t n) {
    while (n > 0) {
        // getrandom may fill fewer than n bytes, so the loop advances by what it got and asks
        // again for the rest; EINTR just retries.
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return static_cast<LONG>(Win32ErrorFromErrno(errno));
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return ERROR_SUCCESS;
}

} // namespace

LONG GetFeedPasswordKeyPair(FeedPasswordKeyPair& pair) {
    FeedPasswordKeyPair found{};
    LONG e = ReadPair(found);
    // Only absence leads to creation; a damaged value (13) is returned and left as it is.
    if (e == ERROR_FILE_NOT_FOUND) {
        // Look again and make one inside a single transaction, so that two
        // processes starting together cannot store different pairs.
        RegTransaction txn(HKEY_CURRENT_USER);
        if ((e = txn.Status()) != ERROR_SUCCESS)
            return e;
        // Another process may have stored a pair between the first read and the start of the
        // transaction, so the read is repeated under it.
        e = ReadPair(found);
        if (e == ERROR_FILE_NOT_FOUND) {
            RegKey key;
            if ((e = RandomBytes(found.data(), found.size())) == ERROR_SUCCESS &&
                (e = key.Create(HKEY_CURRENT_USER, kFeedPasswordKeyKey, KEY_WRITE)) ==
                    ERROR_SUCCESS &&
                (e = key.SetBinary(kFeedPasswordKeyValue, found.data(), found.size())) ==
                    ERROR_SUCCESS)
                e = txn.Commit();
        }
    }
    // The caller's array is written only on success and keeps its old bytes on any error.
    if (e == ERROR_SUCCESS)
        pair = found;
    found.fill(0);
    return e;
}

LONG SetFeedPasswordKey(CAESEncRegKey& accessor) {
    FeedPasswordKeyPair pair{};
    const LONG e = GetFeedPasswordKeyPair(pair);
    if (e == ERROR_SUCCESS) {
        // The first kKeyLength bytes are the key and the IV follows straight after them.
        accessor.SetKey(pair.data(), CAESEncRegKey::kKeyLength);
        accessor.SetIV(pair.data() + CAESEncRegKey::kKeyLength, CAESEncRegKey::kIVLength);
    }
    pair.fill(0);
    return e;
}

} // namespace kestrune
