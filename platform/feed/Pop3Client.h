#pragma once
// A POP3 session over libcurl: one connection and one login for all the
// commands of a pass. Servers are reached as pop3s:// (TLS from the start)
// when the server text says "pop3s://" or the port is 995, else as pop3://
// and switched to TLS with STLS whenever the server offers it. Certificates
// and host names are always verified, against the system's store or the
// given CA file. The user name and password go to libcurl as options, never
// into the URL, and nothing of the session is logged.
//
// A session has a deadline and a size limit: every command must be done by
// the deadline (however slowly the server answers, or if it goes silent),
// and no answer may grow past the limit (a message that never ends). A
// session given a stop ends its running command soon after the stop is
// asked for from another thread (CURLE_ABORTED_BY_CALLBACK), and every
// later one at once.
#include "platform/feed/CallStop.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::feed {

// The URL of a server text ("pop.example.org", "pop3s://10.0.0.1",
// "[::1]") and port (0 for the protocol's own); nullopt when the text is
// not a plain host name or address (a path, user, query or blank in it
// could change what the URL reaches).
std::optional<std::string> Pop3Url(std::string_view server, long port);

struct Pop3Message {
    unsigned number = 0;
    std::string uid; // the server's unique id of the message
};

// The bounds of a session.
struct Pop3Limits {
    // Every command is cut off at this time (CURLE_OPERATION_TIMEDOUT); a
    // command begun after it fails at once.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // An answer longer than this many bytes is given up
    // (CURLE_FILESIZE_EXCEEDED) and what came of it dropped.
    std::size_t maxAnswerBytes = static_cast<std::size_t>(-1);
    // When set (it outlives the session), a stop asked for here cuts the
    // session short.
    CallStop* stop = nullptr;
    // A connection (with the server's greeting) not made in this time, or
    // an answer that stays silent this long, ends the command
    // (CURLE_OPERATION_TIMEDOUT, before the deadline).
    std::chrono::seconds connectLimit{30};
    std::chrono::seconds silenceLimit{60};
};

class Pop3Session {
public:
    Pop3Session(std::string url, std::string user, std::string password, std::string caFile,
                Pop3Limits limits = {});
    ~Pop3Session();
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // The messages of the mailbox with their unique ids (UIDL).
    CURLcode ListUids(std::vector<Pop3Message>& out);
    // The header of a message (TOP n 0).
    CURLcode Header(unsigned number, std::string& out);
    // The whole message (RETR n).
    CURLcode Retrieve(unsigned number, std::string& out);

    // What ended the last command that failed, in words ("Connection timed
    // out after 30001 milliseconds", "Login denied", ...).
    const std::string& LastError() const { return lastError_; }
    // Whether the session's deadline has passed.
    bool DeadlinePassed() const;

private:
    CURLcode Perform(const std::string& url, const char* custom, std::string& out);

    CURL* curl_ = nullptr;
    std::string url_;
    std::string user_;
    std::string password_;
    std::string caFile_;
    Pop3Limits limits_;
    std::string lastError_;
};

} // namespace kestrune::feed
