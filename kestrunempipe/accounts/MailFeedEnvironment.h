#pragma once
// The real outside of the sync services: the system clock, the "Drive"
// setting, the file search as existence test and the registry write-back of
// the last sync time. The work of the passes (mail-store sessions, the feed
// component, the phone query) is added by the program that has them; without
// them an Exchange logon fails and the feed component cannot be created.
#include "kestrunempipe/sync/SyncEnvironment.h"

#include <memory>

namespace kestrune::mpipe {

std::shared_ptr<SyncEnvironment> MakeMailFeedEnvironment();

} // namespace kestrune::mpipe
