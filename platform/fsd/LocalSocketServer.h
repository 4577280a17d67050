#pragma once
// The control socket of a daemon (kestrunefsd, kestrunefd): a SOCK_SEQPACKET
// socket, mode 0600, in a folder of the daemon's user with mode 0700. Only
// processes of that user are accepted (SO_PEERCRED); each packet of a peer
// is handed to the daemon, which answers with one packet or none.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune {

class LocalSocketServer {
public:
    struct Peer {
        int fd = -1;
        pid_t pid = 0;
    };
    // What becomes of a packet: an answer to send back (or none), or the
    // end of the peer (a packet that makes no sense).
    struct Reply {
        std::optional<std::vector<std::uint8_t>> packet;
        bool close = false;
    };
    using PacketHandler = std::function<Reply(const Peer&, const std::vector<std::uint8_t>&)>;
    using CloseHandler = std::function<void(const Peer&)>;

    LocalSocketServer() = default;
    ~LocalSocketServer() { Close(); }
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

    // Creates the socket at path (its folder is made, or made private).
    // Fails with a message in *error when the folder belongs to someone
    // else, the path is too long, or another daemon (named daemonName in the
    // message) already answers there; a stale socket file is replaced.
    bool Listen(const std::string& path, const std::string& daemonName, std::string* error);

    // Serves connections until stopFd (an eventfd, a signalfd, a pipe)
    // becomes readable. onClosed (may be empty) hears of every peer that
    // went away or was dropped, also those still connected at the end.
    void Serve(int stopFd, const PacketHandler& onPacket, const CloseHandler& onClosed = {});

    // Closes the socket and removes its file.
    void Close();

private:
    std::string path_;
    int listenFd_ = -1;
};

} // namespace kestrune
