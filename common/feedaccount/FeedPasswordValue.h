#pragma once
// Value "3" of a feed account: the password, encrypted with the feed
// password key pair (AES-128-CBC over the UTF-16LE text and its NUL, PKCS #7
// padding, REG_BINARY).
#include "common/feedaccount/FeedAccount.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

inline constexpr char kPasswordValueName[] = "3";

// Writes the password into the key at keyPath (below HKEY_CURRENT_USER).
// Bytes kept from an undecryptable read are written back as they are.
LONG WriteFeedPassword(const std::string& keyPath, const FeedPassword& password);

// Reads the password. A missing value gives an empty text; a value that
// cannot be decrypted gives an empty text and keeps the stored bytes.
void ReadFeedPassword(const std::string& keyPath, FeedPassword& out);

} // namespace kestrune
