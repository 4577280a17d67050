#pragma once
// One export pass over the logged-on store's inbox, newest mail first, into
// the service's folder F:
//   F\<yyyy-MM-dd, ddd>\<HH.mm tt> <sender>\[<subject name>\]<subject name>.txt
// A mail with attachments gets a folder named by its subject that holds the
// text file and the attachments (none of which takes the text file's name).
// A mail whose text file exists already is passed over, so repeated passes
// add only new mails. A long sender name is cut so that every path keeps
// within the path limit.
#include "kestrunempipe/base/SyncClock.h"
#include "kestrunempipe/export/MapiKit.h"
#include "kestrunempipe/sync/FeedCalls.h"

namespace kestrune::mpipe {

// Pause after every mail that was written or found written already: the
// pass runs on an idle-priority thread and leaves the disk to others.
inline constexpr unsigned kMailPauseMs = 250;

// Runs the pass. Complete when it went through the whole range it was to
// cover (every mail, or up to the first one older than the last sync time),
// so that the last sync time may move on; not when there was no inbox, or a
// stop or a failed read of the inbox cut the pass short. A mail that could
// not be written (its folder or text file could not be made, its text not
// written whole) is passed over with a log line and leaves nothing that
// would pass for an exported mail; the oldest such mail bounds the next
// last sync time, so the next pass tries it again.
ExchangeExportResult ExportInboxMessages(CMAPIEx& mapi, const ExchangeExportJob& job,
                                         IClock& clock);

} // namespace kestrune::mpipe
