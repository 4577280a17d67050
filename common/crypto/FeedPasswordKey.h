#pragma once
// The AES key and IV that protect the feed accounts' passwords, shared by the
// property page that writes them and the mail feed that reads them. They are
// a setting of the user (REG_BINARY, 32 bytes: key then IV) in the user's
// hive, which only its owner can read. The first use on a machine makes one
// from the system's random source. The pair is never logged or shown.
#include "common/crypto/CAESEncRegKey.h"

#include <array>

namespace kestrune {

constexpr const char* kFeedPasswordKeyKey = "Software\\Kestrune\\Secrets";
constexpr const char* kFeedPasswordKeyValue = "FeedPasswordKey";

using FeedPasswordKeyPair = std::array<BYTE, 32>;

// The pair; made and stored when there is none yet (several processes at
// once all get the same one). 13 when the stored value is not 32 bytes of
// REG_BINARY (it is left alone: passwords may depend on it); other registry
// codes as they come.
LONG GetFeedPasswordKeyPair(FeedPasswordKeyPair& pair);

// Gives accessor the pair as its key and IV.
LONG SetFeedPasswordKey(CAESEncRegKey& accessor);

} // namespace kestrune
