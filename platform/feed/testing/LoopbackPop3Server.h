#pragma once
// A POP3 server on 127.0.0.1 for tests: one mailbox, one user, served on a
// thread of its own until the server object is destroyed (the thread is
// joined, the socket closed). It speaks plain POP3, POP3 with STLS, or TLS
// from the start, and can be told to refuse commands.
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
    std::vector<std::string> commands_;
    int logins_ = 0;
    int plainPasswords_ = 0;
    int retrieves_ = 0;
    int tlsFailures_ = 0;
};

} // namespace kestrune::feed::testing
