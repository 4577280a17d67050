#pragma once
// The POP3 feed: fetches the mails of an account that were not fetched
// before into a folder, one file "<date> <subject>.eml" per mail holding
// the mail as the server sent it. Mails stay on the server; which ones were
// fetched is remembered by their unique ids (UIDL), so every mail lands
// once, and a pass cut short by an error fetches the rest next time. On the
// account's first pass only mails sent at or after the last sync time of
// its first attempt are fetched (the older ones are remembered as taken).
//
// A pass has an overall deadline and a size limit per mail, so no server
// can hold it or fill the disk: a pass that runs out of time ends as an
// error and keeps every mail it landed; a mail over the limit is left on
// the server (and tried again next pass), the others are still fetched,
// and the pass ends as an error. A pass can be stopped from another thread
// at any point: it ends soon after as an error, keeping every mail it
// landed, the same way.
#include "platform/feed/CallStop.h"
#include "platform/feed/FeedSettings.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrune::feed {

struct Pop3FeedJob {
    std::string server;
    long port = 0;
    std::string account;
    std::string password;
    std::string localFolder;  // "K:\Mail\Inbox" or a POSIX path
    std::string lastSyncTime; // local time "%Y%m%d%H%M%S"
    std::string caFile;       // empty: the system's store
    std::chrono::milliseconds deadline = kDefaultFeedCallDeadline; // for the whole pass
    std::size_t messageLimit = kDefaultFeedMessageLimit;           // bytes of one mail
    CallStop* stop = nullptr;                                      // when set, outlives the pass
    std::chrono::seconds silenceLimit{60}; // a server silent this long ends the pass
};

struct Pop3FeedOutcome {
    long result = 0;        // 0 success, 1 error, 2 logon error
    unsigned landed = 0;    // mails written in this pass
    unsigned tooLarge = 0;  // mails left on the server for their size
    bool outOfTime = false; // the pass was cut off at its deadline
    bool stopped = false;   // the pass was cut off by its stop
    std::string failure;    // else what ended a failed pass, in words
};

Pop3FeedOutcome RunPop3Feed(const Pop3FeedJob& job, std::int64_t now);

} // namespace kestrune::feed
