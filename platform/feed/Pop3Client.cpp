#include "platform/feed/Pop3Client.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::feed {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

bool IsHostName(std::string_view host) {
    if (host.empty() || host.size() > 253)
        return false;
    if (host.front() == '[') // an IPv6 address
        return host.size() > 2 && host.back() == ']' &&
               host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
                   std::string_view::npos;
    if (host.front() == '-' || host.front() == '.')
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    return true;
}

// Where an answer goes, up to its limit.
struct AnswerSink {
    std::string* out;
    std::size_t limit;
    bool over = false;
};

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<AnswerSink*>(user);
    const std::size_t n = size * count;
    if (n > sink->limit - sink->out->size()) {
        sink->over = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->out->append(data, n);
    return n;
}

// The sockets of a session with a stop are opened and closed here, so that
// the stop knows each one for exactly as long as it is open.
curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* stop = static_cast<CallStop*>(user);
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    if (!stop->Track(fd)) {
        close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

int CloseSocket(void* user, curl_socket_t fd) {
    static_cast<CallStop*>(user)->Untrack(fd);
    return close(fd);
}

// Called about once a second even while nothing comes: ends the command
// when a stop was asked for before its socket existed (name lookup,
// connecting).
int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const CallStop*>(user)->Requested() ? 1 : 0;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::optional<std::string> Pop3Url(std::string_view server, long port) {
    while (!server.empty() && std::isspace(static_cast<unsigned char>(server.front())))
        server.remove_prefix(1);
    while (!server.empty() && std::isspace(static_cast<unsigned char>(server.back())))
        server.remove_suffix(1);
    std::string scheme = "pop3";
    if (StartsWithNoCase(server, "pop3s://")) {
        scheme = "pop3s";
        server.remove_prefix(8);
    } else if (StartsWithNoCase(server, "pop3://")) {
        server.remove_prefix(7);
    } else if (port == 995) {
        scheme = "pop3s";
    }
    if (!server.empty() && server.back() == '/')
        server.remove_suffix(1);
    if (!IsHostName(server) || port < 0 || port > 65535)
        return std::nullopt;
    std::string url = scheme + "://" + std::string(server);
    if (port != 0)
        url += ":" + std::to_string(port);
    return url + "/";
}

Pop3Session::Pop3Session(std::string url, std::string user, std::string password,
                         std::string caFile, Pop3Limits limits)
    : url_(std::move(url)), user_(std::move(user)), password_(std::move(password)),
      caFile_(std::move(caFile)), limits_(limits) {
    GlobalInit();
    curl_ = curl_easy_init();
}

Pop3Session::~Pop3Session() {
    if (curl_)
        curl_easy_cleanup(curl_);
    // The password does not stay in freed memory.
    volatile char* p = password_.data();
    for (std::size_t i = 0; i < password_.size(); ++i)
        p[i] = 0;
}

CURLcode Pop3Session::Perform(const std::string& url, const char* custom, std::string& out) {
    if (!curl_)
        return CURLE_FAILED_INIT;
    out.clear();
    using namespace std::chrono;
    CallStop* stop = limits_.stop;
    lastError_.clear();
    if (stop && stop->Requested()) {
        lastError_ = "stopped";
        return CURLE_ABORTED_BY_CALLBACK;
    }
    const auto now = steady_clock::now();
    if (now >= limits_.deadline) {
        lastError_ = "out of time";
        return CURLE_OPERATION_TIMEDOUT;
    }
    // The whole command (connecting, logging in, the answer) ends by the
    // deadline; curl counts at least a millisecond.
    const auto left = ceil<milliseconds>(limits_.deadline - now).count();
    const long timeoutMs =
        static_cast<long>(std::clamp<long long>(left, 1, std::numeric_limits<long>::max()));
    AnswerSink sink{&out, limits_.maxAnswerBytes};
    CURL* c = curl_;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "pop3,pop3s");
    curl_easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password_.c_str());
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile_.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connectLimit.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    // A server that keeps an answer back (a command's reply, or the bytes of
    // a mail: slower than one byte per second) for the silence limit is
    // given up.
    const long silence = static_cast<long>(limits_.silenceLimit.count());
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, silence);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, silence);
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, custom);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (stop) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, stop);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
        curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, stop);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CheckStop);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, stop);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK)
        lastError_ = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    // A command the stop cut off fails however the cut showed (the server
    // seemed to hang up, a read failed); one that was done still counts.
    if (rc != CURLE_OK && stop && stop->Requested()) {
        out.clear();
        lastError_ = "stopped";
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (sink.over) {
        out.clear();
        lastError_ = "an answer larger than " + std::to_string(limits_.maxAnswerBytes) + " bytes";
        return CURLE_FILESIZE_EXCEEDED;
    }
    return rc;
}

bool Pop3Session::DeadlinePassed() const {
    // curl counts its time-out in whole milliseconds.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(20) >= limits_.deadline;
}

CURLcode Pop3Session::ListUids(std::vector<Pop3Message>& out) {
    out.clear();
    std::string text;
    const CURLcode rc = Perform(url_, "UIDL", text);
    if (rc != CURLE_OK)
        return rc;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const auto blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        const std::string num(line.substr(0, blank));
        std::string_view uid = line.substr(blank + 1);
        // A unique id is 1 to 70 printable characters.
        if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos ||
            num.size() > 9 || uid.empty() || uid.size() > 70)
            continue;
        bool printable = true;
        for (char ch : uid)
            printable = printable && ch > 0x20 && ch < 0x7F;
        if (!printable)
            continue;
        out.push_back({static_cast<unsigned>(std::stoul(num)), std::string(uid)});
    }
    return CURLE_OK;
}

CURLcode Pop3Session::Header(unsigned number, std::string& out) {
    const std::string top = "TOP " + std::to_string(number) + " 0";
    return Perform(url_, top.c_str(), out);
}

CURLcode Pop3Session::Retrieve(unsigned number, std::string& out) {
    return Perform(url_ + std::to_string(number), nullptr, out);
}

} // namespace kestrune::feed
