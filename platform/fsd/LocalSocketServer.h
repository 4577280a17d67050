#pragma once
// The control socket of a daemon (kestrunefsd, kestrunefd): a SOCK_SEQPACKET
// socket, mode 0600, in a folder of the daemon's user with mode 0700. Only
// processes of that user are accepted (SO_PEERCRED); each packet of a peer
// is handed to the daemon, which answers with one packet or none.
//
// No peer can stall the others: answers are sent without blocking and wait
// in a bounded queue per peer; a peer that lets its queue fill (it does not
// read its answers) is dropped. At most Limits::maxPeers peers are served at
// once. When they are all there, a new connection takes the place of the
// peer idle longest (nothing sent for Limits::idleBeforeEviction, no answer
// owed either way, none the daemon keeps); without such a peer it is closed
// at once. Idle clients thus never lock the daemon's own service out.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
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
        std::uint64_t id = 0; // never reused while the server lives
    };
    // What becomes of a packet: an answer to send back (or none), or the
    // end of the peer (a packet that makes no sense).
    struct Reply {
        std::optional<std::vector<std::uint8_t>> packet;
        bool close = false;
    };
    struct Limits {
        std::size_t maxPeers = 32;
        std::size_t maxQueuedPackets = 64;
        std::size_t maxQueuedBytes = 4 << 20;
        std::chrono::milliseconds idleBeforeEviction{1000};
    };
    using PacketHandler = std::function<Reply(const Peer&, const std::vector<std::uint8_t>&)>;
    using CloseHandler = std::function<void(const Peer&)>;
    // Whether the daemon keeps a peer however idle it is (its service's
    // request channel). Called on the serving thread without the server's
    // lock.
    using KeepHandler = std::function<bool(const Peer&)>;

    LocalSocketServer() = default;
    ~LocalSocketServer();
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

    // Set before Serve.
    void SetLimits(const Limits& limits) { limits_ = limits; }

    // Creates the socket at path (its folder is made, or made private).
    // Fails with a message in *error when the folder belongs to someone
    // else, the path is too long, or another daemon (named daemonName in the
    // message) already answers there; a stale socket file is replaced.
    bool Listen(const std::string& path, const std::string& daemonName, std::string* error);

    // Serves connections until stopFd (an eventfd, a signalfd, a pipe)
    // becomes readable. onClosed (may be empty) hears of every peer that
    // went away or was dropped, also those still connected at the end.
    void Serve(int stopFd, const PacketHandler& onPacket, const CloseHandler& onClosed = {},
               const KeepHandler& keep = {});

    // Queues a packet for the peer with this id, from any thread (also from
    // the handlers). False when that peer is gone or had to be dropped
    // because it does not read.
    bool Post(std::uint64_t peerId, std::vector<std::uint8_t> packet);

    // Peers being served now (for tests and diagnostics).
    std::size_t PeerCount() const;

    // Closes the socket and removes its file.
    void Close();

private:
    struct Connection {
        Peer peer;
        std::deque<std::vector<std::uint8_t>> out;
        std::size_t outBytes = 0;
        bool broken = false;                             // to be dropped by the serving thread
        std::chrono::steady_clock::time_point lastHeard; // connected, or last packet
        std::uint64_t received = 0;                      // packets from the peer
        std::uint64_t answered = 0;                      // packets to it
    };

    // Sends what the connection's queue holds until the socket would
    // block. False when the peer is broken. Needs mutex_.
    bool FlushLocked(Connection& c);
    bool QueueLocked(Connection& c, std::vector<std::uint8_t> packet);
    void Wake();
    // A new connection while every place is taken: the peer idle longest
    // makes room (dropped, and returned), or none does.
    std::optional<Peer> MakeRoom(const KeepHandler& keep);

    Limits limits_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Connection> connections_; // by peer id
    std::uint64_t nextId_ = 1;
};

} // namespace kestrune
