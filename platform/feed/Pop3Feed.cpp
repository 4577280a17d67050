#include "platform/feed/Pop3Feed.h"

#include "platform/feed/FeedComponent.h"
#include "platform/feed/FeedFiles.h"
#include "platform/feed/FeedSettings.h"
#include "platform/feed/MailHeader.h"
#include "platform/feed/Pop3Client.h"
#include "platform/feed/SeenList.h"
#include "platform/paths/Locations.h"

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include <vector>

namespace kestrune::feed {

namespace {

long ResultOf(CURLcode rc) {
    return rc == CURLE_LOGIN_DENIED ? kFeedLogonError : kFeedError;
}

// Where the account's first pass starts. The last sync time moves on after
// every pass, also after one that failed, so the time of the first attempt
// is kept beside the list until a first pass went through: a failed first
// pass (a wrong password, no network) skips no mail later.
std::optional<std::int64_t> FirstPassStart(const std::string& seenPath,
                                           const std::string& lastSyncTime) {
    const std::string path = seenPath.substr(0, seenPath.rfind('.')) + ".since";
    if (auto kept = ReadWholeFile(path)) {
        if (kept->empty())
            return std::nullopt;
        try {
            return std::stoll(*kept);
        } catch (const std::logic_error&) { // a damaged file: start afresh
            return std::nullopt;
        }
    }
    const auto since = ParseLocalStamp(lastSyncTime);
    if (paths::EnsureDir(FeedStateFolder())) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string text = since ? std::to_string(*since) : std::string();
            (void)!write(fd, text.data(), text.size());
            fsync(fd);
            close(fd);
        }
    }
    return since;
}

} // namespace

Pop3FeedOutcome RunPop3Feed(const Pop3FeedJob& job, std::int64_t now) {
    Pop3FeedOutcome out;
    out.result = kFeedError;
    const auto folder = FeedFolder(job.localFolder);
    const auto url = Pop3Url(job.server, job.port);
    if (!folder || !url) {
        out.failure = !folder ? "no folder to write into" : "no usable server name or port";
        return out;
    }

    SeenList seen("pop3", {*url, job.account, *folder});
    const std::string seenFailed = "the list of fetched mails cannot be read or written";
    if (!seen.Load()) {
        out.failure = seenFailed;
        return out;
    }
    const bool firstPass = !seen.Exists();
    const auto since =
        firstPass ? FirstPassStart(seen.Path(), job.lastSyncTime) : std::optional<std::int64_t>();

    Pop3Limits limits;
    limits.deadline = std::chrono::steady_clock::now() + job.deadline;
    limits.maxAnswerBytes = job.messageLimit;
    limits.stop = job.stop;
    limits.silenceLimit = job.silenceLimit;
    Pop3Session session(*url, job.account, job.password, job.caFile, limits);
    auto fail = [&out, &session](CURLcode rc) {
        out.result = ResultOf(rc);
        // A time-out before the deadline (no connection, a silent server)
        // is no deadline's doing.
        out.outOfTime = rc == CURLE_OPERATION_TIMEDOUT && session.DeadlinePassed();
        out.stopped = rc == CURLE_ABORTED_BY_CALLBACK;
        if (!out.outOfTime && !out.stopped)
            out.failure = session.LastError();
        return out;
    };
    std::vector<Pop3Message> messages;
    if (CURLcode rc = session.ListUids(messages); rc != CURLE_OK)
        return fail(rc);

    std::vector<Pop3Message> wanted;
    if (firstPass) {
        // The account starts at its last sync time: older mails are taken as
        // fetched. A mail whose date cannot be read is fetched.
        std::vector<std::string> older;
        for (const auto& m : messages) {
            std::string header;
            if (since) {
                // A server without TOP gives the whole mail.
                CURLcode rc = session.Header(m.number, header);
                if (rc != CURLE_OK && rc != CURLE_FILESIZE_EXCEEDED)
                    rc = session.Retrieve(m.number, header);
                // A header too large to read counts as undated: the mail is
                // wanted, and its fetch below is refused for its size.
                if (rc != CURLE_OK && rc != CURLE_FILESIZE_EXCEEDED)
                    return fail(rc);
                const auto date = ParseMailHeader(header).date;
                if (date && *date < *since) {
                    older.push_back(m.uid);
                    continue;
                }
            }
            wanted.push_back(m);
        }
        if (!seen.AddAll(older)) {
            out.failure = seenFailed;
            return out;
        }
    } else {
        for (const auto& m : messages)
            if (!seen.Contains(m.uid))
                wanted.push_back(m);
    }

    for (const auto& m : wanted) {
        if (seen.Contains(m.uid))
            continue; // the server listed one id twice
        std::string mail;
        if (CURLcode rc = session.Retrieve(m.number, mail); rc != CURLE_OK) {
            if (rc != CURLE_FILESIZE_EXCEEDED)
                return fail(rc);
            // Left on the server and not remembered: the next pass tries it
            // again, and the pass ends as an error.
            ++out.tooLarge;
            continue;
        }
        const std::string stem = MailFileStem(ParseMailHeader(mail), now);
        if (!WriteNewFile(*folder, stem, ".eml", mail)) {
            out.failure = "a mail cannot be written into " + *folder;
            return out;
        }
        ++out.landed;
        if (!seen.Add(m.uid)) {
            out.failure = seenFailed;
            return out;
        }
    }
    out.result = out.tooLarge == 0 ? kFeedSuccess : kFeedError;
    return out;
}

} // namespace kestrune::feed
