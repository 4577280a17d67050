/*
 * Runs a POP3 server for tests on a loopback port that the kernel picks, serving one connection at
 * a time on a thread of its own. Serve accepts connections and hands each one to Session, which
 * reads command lines through a Conn and answers them, with TLS from the start or after STLS when
 * configured. The test thread changes the mailbox and the hostile behaviours through setters
 * guarded by mutex_. Session copies them under that lock before each command, so a change takes
 * effect from the next command. The destructor writes a byte to a pipe that every wait of the
 * server polls.
 */
#include "platform/feed/testing/LoopbackPop3Server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::feed::testing {

// One client connection: its socket, the read end of the stop pipe, the TLS state once a handshake
// has begun, and the bytes read past the last full line.
struct LoopbackPop3Server::Conn {
    int fd = -1;
    int stopFd = -1; // readable once the server is being destroyed
    SSL* ssl = nullptr;
    std::string buffer;

    ~Conn() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0)
            close(fd);
    }
    // Loops until the whole string is written, since one send or SSL_write may take only part of
    // it; false on the first failed write.
    bool Send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            const int n = ssl ? SSL_write(ssl, s.data() + done, int(s.size() - done))
                              : int(::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL));
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }
    // Returns one line without its CR LF, reading more as needed; false after 10 seconds without
    // input, on a stop, or when the peer closes or fails.
    bool ReadLine(std::string& line) {
        for (;;) {
            const auto nl = buffer.find("\r\n");
            if (nl != std::string::npos) {
                line = buffer.substr(0, nl);
                buffer.erase(0, nl + 2);
                return true;
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            // Bytes already decrypted and held inside OpenSSL do not make the socket readable, so
            // poll is skipped while SSL_pending reports any.
            if (!ssl || SSL_pending(ssl) == 0)
                if (poll(p, 2, 10000) <= 0 || p[1].revents != 0)
                    return false;
            char buf[4096];
            const int n =
                ssl ? SSL_read(ssl, buf, sizeof buf) : int(::recv(fd, buf, sizeof buf, 0));
            if (n <= 0)
                return false;
            buffer.append(buf, std::size_t(n));
        }
    }
    // Waits up to ms; true when the client hung up or the server is being
    // destroyed.
    bool GoneWithin(int ms) {
        // POLLRDHUP reports a peer that closed its side even when no data is waited for; a failed
        // poll counts as gone, so the caller stops.
        pollfd p[2] = {{fd, POLLRDHUP, 0}, {stopFd, POLLIN, 0}};
        if (poll(p, 2, ms) < 0)
            return true;
        return p[1].revents != 0 || (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    // Answers nothing more, keeping the connection open until the client
    // hangs up or the server is being destroyed.
    void HoldUntilGone() {
        while (!GoneWithin(1000)) {
        }
    }
    bool StartTls(SSL_CTX* ctx) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        return SSL_accept(ssl) == 1;
    }
};

LoopbackPop3Server::LoopbackPop3Server(std::string user, std::string password, Tls tls,
                                       const std::string& certFile, const std::string& keyFile)
    : user_(std::move(user)), password_(std::move(password)), tls_(tls) {
    if (tls_ != Tls::None) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        // On any TLS setup failure the constructor returns with listenFd_ still -1, so Ok()
        // reports false and no thread is started.
        if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
    }
    if (pipe(stopPipe_) != 0)
        return;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back the one that was
    // bound.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    listenFd_ = fd;
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackPop3Server::~LoopbackPop3Server() {
    // Nothing ever reads this byte, so the stop pipe stays readable, and Serve and every waiting
    // Conn all see it.
    if (stopPipe_[1] >= 0) {
        const char c = 'x';
        (void)!write(stopPipe_[1], &c, 1);
    }
    // The thread is joined before the descriptors are closed, so it never polls a closed or reused
    // descriptor.
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]})
        if (fd >= 0)
            close(fd);
    if (ctx_)
        SSL_CTX_free(ctx_);
}

void LoopbackPop3Server::AddMail(const std::string& uid, const std::string& text) {
    std::lock_guard lock(mutex_);
    mails_.push_back({uid, text});
}

void LoopbackPop3Server::FailRetrieveOf(const std::string& uid) {
    std::lock_guard lock(mutex_);
    failUid_ = uid;
}

void LoopbackPop3Server::DisableTop() {
    std::lock_guard lock(mutex_);
    topEnabled_ = false;
}

std::vector<std::string> LoopbackPop3Server::Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
}

int LoopbackPop3Server::Logins() {
    std::lock_guard lock(mutex_);
    return logins_;
}

int LoopbackPop3Server::PlainPasswords() {
    std::lock_guard lock(mutex_);
    return plainPasswords_;
}

int LoopbackPop3Server::RetrieveCount() {
    std::lock_guard lock(mutex_);
    return retrieves_;
}

int LoopbackPop3Server::TlsHandshakesFailed() {
    std::lock_guard lock(mutex_);
    return tlsFailures_;
}

void LoopbackPop3Server::TrickleRetrieveOf(const std::string& uid, std::size_t bytes,
                                           std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    trickleUid_ = uid;
    // A step of zero would leave Trickle's position where it is forever, so it is raised to one
    // byte.
    trickleBytes_ = bytes == 0 ? 1 : bytes;
    trickleInterval_ = interval;
}

void LoopbackPop3Server::EndlessRetrieveOf(const std::string& uid) {
    std::lock_guard lock(mutex_);
    endlessUid_ = uid;
}

void LoopbackPop3Server::HoldRetrieveOf(const std::string& uid) {
    std::lock_guard lock(mutex_);
    holdUid_ = uid;
}

void LoopbackPop3Server::GoSilentAfterUidl(bool silent) {
    std::lock_guard lock(mutex_);
    silentAfterUidl_ = silent;
}

std::size_t LoopbackPop3Server::RetrievedBytes() {
    std::lock_guard lock(mutex_);
    return retrievedBytes_;
}

void LoopbackPop3Server::CountRetrieved(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    retrievedBytes_ += bytes;
}

void LoopbackPop3Server::Trickle(Conn& c, const std::string& answer, std::size_t bytes,
                                 std::chrono::milliseconds interval) {
    // Each piece waits the interval first: a 100-byte answer at 10 bytes every 50 ms takes ten
    // pieces and about half a second, and it ends early when the client hangs up.
    for (std::size_t pos = 0; pos < answer.size(); pos += bytes) {
        if (c.GoneWithin(static_cast<int>(interval.count())))
            return;
        const std::string piece = answer.substr(pos, bytes);
        if (!c.Send(piece))
            return;
        // Only bytes actually sent are counted, so RetrievedBytes shows how much a client took
        // before it gave up.
        CountRetrieved(piece.size());
    }
}

void LoopbackPop3Server::Endless(Conn& c) {
    // The status line and header go out once; the body chunk of at least 64 KiB built below is
    // then repeated, never followed by the closing dot.
    if (!c.Send("+OK\r\nSubject: endless\r\n\r\n"))
        return;
    std::string chunk;
    while (chunk.size() < 65536)
        chunk += "the mail goes on and on and on and on and on and on and on and on\r\n";
    for (;;) {
        // Never blocks in send: a client that stops reading is waited for
        // only while the server lives.
        pollfd p[2] = {{c.fd, POLLOUT, 0}, {c.stopFd, POLLIN, 0}};
        const int ready = poll(p, 2, 1000);
        if (ready < 0 || p[1].revents != 0 || (p[0].revents & (POLLERR | POLLHUP)) != 0)
            return;
        if (ready == 0 || !(p[0].revents & POLLOUT))
            continue;
        const ssize_t n =
            c.ssl ? SSL_write(c.ssl, chunk.data(), int(chunk.size()))
                  : ::send(c.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        CountRetrieved(std::size_t(n));
    }
}

void LoopbackPop3Server::Serve() {
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // Sessions run on this thread one after another, so a second client is accepted only after
        // the first session returns.
        if (poll(p, 2, -1) < 0)
            return;
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                Session(fd);
        }
    }
}

namespace {

// A mail's lines for a multi-line answer: dot-stuffed, ended by ".".
std::string MultiLine(const std::string& text) {
    // For example "a\r\n.b" becomes "a\r\n..b\r\n.\r\n": a line that starts with a dot gets a
    // second dot, a last line without CR LF gets one, and the lone dot ends the answer.
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        const std::size_t next = end == std::string::npos ? text.size() : end + 2;
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        out += (line.starts_with(".") ? "." : "") + line + "\r\n";
        pos = next;
    }
    return out + ".\r\n";
}

std::string HeaderOf(const std::string& text) {
    const auto end = text.find("\r\n\r\n");
    // Keeps the header with the CR LF of its last line and drops the blank line and the body; a
    // text with no blank line is all header.
    return end == std::string::npos ? text : text.substr(0, end + 2);
}

} // namespace

void LoopbackPop3Server::Session(int fd) {
    Conn c;
    c.fd = fd;
    c.stopFd = stopPipe_[0];
    // With implicit TLS the handshake comes before the greeting; a failed handshake is counted and
    // the connection dropped.
    if (tls_ == Tls::Implicit && !c.StartTls(ctx_)) {
        std::lock_guard lock(mutex_);
        ++tlsFailures_;
        return;
    }
    if (!c.Send("+OK loopback POP3 ready\r\n"))
        return;
    std::string user;
    bool authed = false;
    std::string line;
    while (c.ReadLine(line)) {
        // The verb is the text before the first space, upper-cased; arg is everything after that
        // space, and empty when there is none.
        std::string verb = line.substr(0, line.find(' '));
        for (auto& ch : verb)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
        std::vector<ServerMail> mails;
        std::string failUid, trickleUid, endlessUid, holdUid;
        std::size_t trickleBytes;
        std::chrono::milliseconds trickleInterval;
        bool top, silentAfterUidl;
        {
            // The settings are copied under the lock so that the answer below works on one
            // consistent snapshot while the test thread may change them; the password never enters
            // the command log.
            std::lock_guard lock(mutex_);
            commands_.push_back(verb == "PASS" ? "PASS ***" : line);
            mails = mails_;
            failUid = failUid_;
            top = topEnabled_;
            trickleUid = trickleUid_;
            trickleBytes = trickleBytes_;
            trickleInterval = trickleInterval_;
            endlessUid = endlessUid_;
            holdUid = holdUid_;
            silentAfterUidl = silentAfterUidl_;
        }
        auto mailAt = [&](const std::string& a) -> const ServerMail* {
            // Message numbers count from 1; "0", a non-number and a number past the end all give
            // no mail.
            const unsigned long n = std::strtoul(a.c_str(), nullptr, 10);
            return n >= 1 && n <= mails.size() ? &mails[n - 1] : nullptr;
        };
        if (verb == "CAPA") {
            std::string caps = "+OK\r\nUSER\r\nUIDL\r\n";
            if (top)
                caps += "TOP\r\n";
            // STLS is offered only while the connection is still plain.
            if (tls_ == Tls::Stls && !c.ssl)
                caps += "STLS\r\n";
            c.Send(caps + ".\r\n");
        } else if (verb == "STLS" && tls_ == Tls::Stls && !c.ssl) {
            c.Send("+OK begin TLS\r\n");
            if (!c.StartTls(ctx_)) {
                std::lock_guard lock(mutex_);
                ++tlsFailures_;
                return;
            }
        } else if (verb == "USER") {
            user = arg;
            c.Send("+OK\r\n");
        } else if (verb == "PASS") {
            std::lock_guard lock(mutex_);
            if (!c.ssl)
                ++plainPasswords_;
            // Both the user from the last USER and the password must match; a PASS with no USER
            // before it compares against an empty user.
            if (user == user_ && arg == password_) {
                authed = true;
                ++logins_;
                c.Send("+OK logged in\r\n");
            } else {
                c.Send("-ERR [AUTH] invalid user name or password\r\n");
            }
        } else if (verb == "QUIT") {
            c.Send("+OK bye\r\n");
            return;
        } else if (!authed) {
            c.Send("-ERR not logged in\r\n");
        } else if (verb == "NOOP" || verb == "RSET") {
            c.Send("+OK\r\n");
        } else if (verb == "STAT") {
            std::size_t total = 0;
            for (const auto& m : mails)
                total += m.text.size();
            c.Send("+OK " + std::to_string(mails.size()) + " " + std::to_string(total) + "\r\n");
        } else if (verb == "UIDL" || verb == "LIST") {
            std::string out = "+OK\r\n";
            for (std::size_t i = 0; i < mails.size(); ++i)
                out += std::to_string(i + 1) + " " +
                       (verb == "UIDL" ? mails[i].uid : std::to_string(mails[i].text.size())) +
                       "\r\n";
            c.Send(out + ".\r\n");
            // The listing is sent in full before the server goes silent, so the client is left
            // waiting on its next command.
            if (verb == "UIDL" && silentAfterUidl) {
                c.HoldUntilGone();
                return;
            }
        } else if (verb == "RETR") {
            const ServerMail* m = mailAt(arg);
            if (!m || m->uid == failUid) {
                c.Send("-ERR no such message\r\n");
            } else {
                {
                    std::lock_guard lock(mutex_);
                    // A RETR is counted once the mail exists and is not the failing one, hostile
                    // answers included.
                    ++retrieves_;
                }
                const std::string answer = "+OK\r\n" + MultiLine(m->text);
                // When one id is set for several behaviours, hold wins over endless and endless
                // over trickle; hold and endless both end the session.
                if (!holdUid.empty() && m->uid == holdUid) {
                    c.HoldUntilGone();
                    return;
                }
                if (!endlessUid.empty() && m->uid == endlessUid) {
                    Endless(c);
                    return;
                }
                if (!trickleUid.empty() && m->uid == trickleUid) {
                    Trickle(c, answer, trickleBytes, trickleInterval);
                } else if (c.Send(answer)) {
                    CountRetrieved(answer.size());
                }
            }
        } else if (verb == "TOP" && top) {
            // The line count of TOP is ignored: the answer is always the header alone.
            const ServerMail* m = mailAt(arg);
            if (!m)
                c.Send("-ERR no such message\r\n");
            else
                c.Send("+OK\r\n" + MultiLine(HeaderOf(m->text)));
        } else {
            c.Send("-ERR unknown command\r\n");
        }
    }
}

} // namespace kestrune::feed::testing
