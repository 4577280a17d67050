#pragma once
// "Unregister All" of the Sync Monitor: removes every feed account of the
// drive's folders, the mail accounts below "mailsync" and the image accounts
// below "gimagesync", each with everything below it. Running services are
// not stopped; their write-backs then find no key.
#include "platform/win/WinTypes.h"

namespace kestrune::mpipe {

// ERROR_SUCCESS when every account key is gone (or a list did not exist);
// otherwise the registry's code of the first open, enumeration or delete
// that failed (a list that exists but cannot be opened, or a registry that
// cannot be read at all, is a failure). The walk of a list ends at its
// first failure; the other list is still walked.
LONG UnregisterAllFeedAccounts();

} // namespace kestrune::mpipe
