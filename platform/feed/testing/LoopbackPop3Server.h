#pragma once
// A POP3 server on 127.0.0.1 for tests: one mailbox, one user, served on a
// thread of its own until the server object is destroyed (the thread is
// joined, the socket closed). It speaks plain POP3, POP3 with STLS, or TLS
// from the start, can be told to refuse commands, and can play a hostile
// server: one that trickles a mail out a few bytes at a time, one that
// sends a mail that never ends, one that goes silent after listing the
// mailbox, one that never answers the fetch of a mail. A hostile answer goes
// on until the client hangs up or the server object is destroyed, never
// longer.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace kestrune::feed::testing {

struct ServerMail {
    std::string uid;
    std::string text; // lines ending with CR LF
};

class LoopbackPop3Server {
public:
    enum class Tls { None, Stls, Implicit };

    LoopbackPop3Server(std::string user, std::string password, Tls tls = Tls::None,
                       const std::string& certFile = {}, const std::string& keyFile = {});
    ~LoopbackPop3Server();
    LoopbackPop3Server(const LoopbackPop3Server&) = delete;
    LoopbackPop3Server& operator=(const LoopbackPop3Server&) = delete;

    bool Ok() const { return listenFd_ >= 0; }
    int Port() const { return port_; }

    void AddMail(const std::string& uid, const std::string& text);
    // RETR of the mail with this id answers "-ERR" (empty: none).
    void FailRetrieveOf(const std::string& uid);
    // TOP is not known to the server.
    void DisableTop();

    // RETR of the mail with this id sends its answer `bytes` at a time, one
    // piece every `interval`.
    void TrickleRetrieveOf(const std::string& uid, std::size_t bytes,
                           std::chrono::milliseconds interval);
    // RETR of the mail with this id answers with a mail that never ends.
    // (An empty id, for these two, ends the behaviour.)
    void EndlessRetrieveOf(const std::string& uid);
    // RETR of the mail with this id is never answered (the connection stays
    // open).
    void HoldRetrieveOf(const std::string& uid);
    // After its answer to UIDL the server answers nothing more on that
    // connection, but keeps it open.
    void GoSilentAfterUidl(bool silent = true);
    // Bytes sent as answers to RETR, hostile ones included.
    std::size_t RetrievedBytes();

    // Every command line received, with the argument of PASS replaced by "***".
    std::vector<std::string> Commands();
    // Successful logins, and logins whose password came over a plain connection.
    int Logins();
    int PlainPasswords();
    int RetrieveCount();
    int TlsHandshakesFailed();

private:
    struct Conn;
    void Serve();
    void Session(int fd);
    void Trickle(Conn& c, const std::string& answer, std::size_t bytes,
                 std::chrono::milliseconds interval);
    void Endless(Conn& c);
    void CountRetrieved(std::size_t bytes);

    std::string user_, password_;
    Tls tls_;
    SSL_CTX* ctx_ = nullptr;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::vector<ServerMail> mails_;
    std::string failUid_;
    bool topEnabled_ = true;
    std::string trickleUid_;
    std::size_t trickleBytes_ = 0;
    std::chrono::milliseconds trickleInterval_{0};
    std::string endlessUid_;
    std::string holdUid_;
    bool silentAfterUidl_ = false;
    std::size_t retrievedBytes_ = 0;
    std::vector<std::string> commands_;
    int logins_ = 0;
    int plainPasswords_ = 0;
    int retrieves_ = 0;
    int tlsFailures_ = 0;
};

} // namespace kestrune::feed::testing
