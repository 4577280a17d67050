/*
 * Runs a daemon's control socket. Listen makes the socket's folder private, refuses when a live
 * daemon already answers, replaces a stale file and binds a SOCK_SEQPACKET socket. Serve then
 * polls the stop descriptor, an eventfd for wake-ups, the listening socket and every peer, all on
 * one thread. Answers wait in a bounded queue per peer and are sent without blocking; Post adds to
 * it from any thread and wakes the poll so that POLLOUT is asked for. Connections are marked
 * broken under mutex_ and are closed and erased by the serving thread's dropBroken, or by MakeRoom
 * when a new connection needs an idle peer's place.
 */
#include "platform/fsd/LocalSocketServer.h"

#include "platform/fsd/FsdSocket.h"
#include "platform/fsd/FsdWire.h"
#include "platform/paths/Locations.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {

namespace {

// Parent folder of path: "." when it has no slash, "/" when its only slash leads, e.g. "/k.sock"
// gives "/" and "/run/k.sock" gives "/run".
std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

// The folder of the socket exists, belongs to this user and only this user
// can enter it.
bool MakePrivateFolder(const std::string& dir, std::string* error) {
    if (!paths::EnsureDir(dir, 0700)) {
        *error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat, not stat, so a symbolic link standing in the folder's place fails the check instead
    // of being followed.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = dir + " is not a folder of this user";
        return false;
    }
    // Only group or other bits (0077) cause a chmod; a folder already at 0700 is left untouched.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        *error = "cannot make " + dir + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool LocalSocketServer::Listen(const std::string& path, const std::string& daemonName,
                               std::string* error) {
    sockaddr_un addr{};
    // The path and its terminating NUL, copied below, must both fit in sun_path, hence >=.
    if (path.size() >= sizeof(addr.sun_path)) {
        *error = "control socket path too long: " + path;
        return false;
    }
    if (!MakePrivateFolder(DirName(path), error))
        return false;
    // A daemon that answers already owns the socket; a dead one left a file.
    // (One too busy to take the connection is alive all the same.)
    const int probe = FsdConnect(path);
    // A connection, or ETIMEDOUT from the probe, means a live owner; any other failure is taken as
    // a stale file, which is unlinked.
    if (probe >= 0 || errno == ETIMEDOUT) {
        if (probe >= 0) {
            ::close(probe);
        }
        *error = "another " + daemonName + " already serves " + path;
        return false;
    }
    ::unlink(path.c_str());
    // The eventfd is kept across calls, so a Listen after Close reuses it; it is non-blocking, so
    // neither Wake's write nor Serve's drain can stall.
    if (wakeFd_ < 0)
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        *error = std::string("eventfd: ") + std::strerror(errno);
        return false;
    }
    // SOCK_SEQPACKET keeps message boundaries, so each recv in Serve takes exactly one packet.
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The file is narrowed to 0600 before listen accepts anyone; if any of the three steps fails,
    // the socket is closed and listenFd_ goes back to -1.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd_, 64) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    // path_ is set only on success, so Close unlinks only a file this server bound.
    path_ = path;
    return true;
}

LocalSocketServer::~LocalSocketServer() {
    Close();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// Adds 1 to the eventfd counter so that a poll in Serve returns; the result of the write is
// ignored.
void LocalSocketServer::Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Sends queued packets front to back; MSG_NOSIGNAL turns a closed peer into an error and a broken
// mark rather than SIGPIPE.
bool LocalSocketServer::FlushLocked(Connection& c) {
    while (!c.broken && !c.out.empty()) {
        const std::vector<std::uint8_t>& p = c.out.front();
        const ssize_t n = ::send(c.peer.fd, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // Any count short of the whole packet is treated like an error and marks the peer broken.
        if (n == static_cast<ssize_t>(p.size())) {
            c.outBytes -= p.size();
            c.out.pop_front();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true; // the rest goes when the socket takes it
        } else {
            c.broken = true;
        }
    }
    return !c.broken;
}

bool LocalSocketServer::QueueLocked(Connection& c, std::vector<std::uint8_t> packet) {
    if (c.broken)
        return false;
    // Limits are checked before adding: with maxQueuedPackets 64 and 64 packets waiting, the next
    // one breaks the peer instead of growing the queue.
    if (c.out.size() >= limits_.maxQueuedPackets ||
        c.outBytes + packet.size() > limits_.maxQueuedBytes) {
        c.broken = true; // it does not read its answers
        return false;
    }
    c.outBytes += packet.size();
    c.out.push_back(std::move(packet));
    // answered counts packets queued, not sent, so a peer owes nothing to MakeRoom once every
    // packet received has a queued answer and the queue has drained.
    ++c.answered;
    return FlushLocked(c);
}

// Candidates are gathered under the lock, keep and the peek run without it, and each survivor is
// checked again under the lock before it is closed, since another thread may have posted to it
// meanwhile.
std::optional<LocalSocketServer::Peer> LocalSocketServer::MakeRoom(const KeepHandler& keep) {
    using Clock = std::chrono::steady_clock;
    struct Idle {
        Peer peer;
        Clock::time_point since;
    };
    std::vector<Idle> idle;
    // With idleBeforeEviction at 1000 ms, a peer last heard 1.5 s ago qualifies and one heard 0.5
    // s ago does not.
    const auto quiet = Clock::now() - limits_.idleBeforeEviction;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [id, c] : connections_)
            if (!c.broken && c.out.empty() && c.received <= c.answered && c.lastHeard <= quiet)
                idle.push_back({c.peer, c.lastHeard});
    }
    // Oldest lastHeard first, so the peer quiet longest is the one evicted.
    std::sort(idle.begin(), idle.end(),
              [](const Idle& a, const Idle& b) { return a.since < b.since; });
    for (const Idle& candidate : idle) {
        if (keep && keep(candidate.peer))
            continue;
        // Something it sent and nobody read yet: it is not idle.
        char byte;
        if (::recv(candidate.peer.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = connections_.find(candidate.peer.id);
        if (it == connections_.end() || it->second.received > it->second.answered ||
            !it->second.out.empty())
            continue;
        ::close(it->second.peer.fd);
        connections_.erase(it);
        return candidate.peer;
    }
    return std::nullopt;
}

// Takes mutex_; handlers can call it because Serve runs onPacket and onClosed with the lock
// released.
bool LocalSocketServer::Post(std::uint64_t peerId, std::vector<std::uint8_t> packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(peerId);
    if (it == connections_.end())
        return false;
    const bool ok = QueueLocked(it->second, std::move(packet));
    if (!ok || !it->second.out.empty())
        Wake(); // the serving thread drops it, or waits until it can send
    return ok;
}

std::size_t LocalSocketServer::PeerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

// stopFd is checked before anything else each round, so a stop wins over pending packets; on
// leaving, every remaining peer is dropped and reported.
void LocalSocketServer::Serve(int stopFd, const PacketHandler& onPacket,
                              const CloseHandler& onClosed, const KeepHandler& keep) {
    using Clock = std::chrono::steady_clock;
    // After accept failed for want of descriptors the listening socket stays
    // readable; it is left alone for a while instead of spinning on it.
    Clock::time_point acceptAgain{};
    // With MSG_TRUNC, recv returns a packet's real length, so an oversized packet is caught by the
    // size check below.
    std::vector<std::uint8_t> packet(FSD_MAX_PACKET_SIZE + 1);

    // onClosed runs after the lock is released, so a callback may call Post or PeerCount without
    // deadlock.
    auto dropBroken = [&] {
        std::vector<Peer> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = connections_.begin(); it != connections_.end();) {
                if (it->second.broken) {
                    ::close(it->second.peer.fd);
                    gone.push_back(it->second.peer);
                    it = connections_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (onClosed) {
            for (const Peer& p : gone)
                onClosed(p);
        }
    };
    // Only marks the peer; its descriptor stays open until the next dropBroken, so the descriptors
    // polled this round stay valid.
    auto markBroken = [&](std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = connections_.find(id);
        if (it != connections_.end())
            it->second.broken = true;
    };

    for (;;) {
        dropBroken();
        std::vector<pollfd> fds;
        std::vector<Peer> polled;
        // acceptAgain starts at the clock's epoch, so accepting is on from the first round.
        const bool acceptNow = Clock::now() >= acceptAgain;
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({wakeFd_, POLLIN, 0});
        // A negative fd makes poll skip the entry while keeping slots 0 to 2 fixed, so peers
        // always start at index 3.
        fds.push_back({acceptNow ? listenFd_ : -1, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [id, c] : connections_) {
                // POLLOUT is asked for only while answers wait; otherwise a writable socket would
                // wake poll on every round.
                const short events = static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT));
                fds.push_back({c.peer.fd, events, 0});
                polled.push_back(c.peer);
            }
        }
        // duration_cast truncates, so 1 ms is added: 99.6 ms left becomes a wait of 100 ms, not an
        // early return and an extra round.
        const int timeout =
            acceptNow ? -1
                      : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             acceptAgain - Clock::now())
                                             .count()) +
                            1;
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            // Any poll failure other than EINTR ends serving, and the cleanup below still runs.
            break;
        }
        // Any event on stopFd, POLLHUP or POLLERR included, stops serving.
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents != 0) {
            // Reading the eventfd resets its counter so that the next poll blocks again; the wake
            // only serves to rebuild the descriptor list.
            std::uint64_t drained = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
        }
        if (fds[2].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // Only shortages of descriptors or memory pause accepting for 100 ms; other
                // failures are retried on the next round.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    acceptAgain = Clock::now() + std::chrono::milliseconds(100);
            } else {
                ucred cred{};
                socklen_t len = sizeof cred;
                bool full = false;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // full is judged before any eviction: with maxPeers 32 and 32 peers, a
                    // connection from this user gets in only if MakeRoom frees a place.
                    full = connections_.size() >= limits_.maxPeers;
                }
                std::optional<Peer> evicted;
                // SO_PEERCRED gives the connecting process's credentials; any uid other than the
                // server's effective uid is refused.
                const bool ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                                  cred.uid == ::geteuid();
                if (ours && full)
                    evicted = MakeRoom(keep);
                if (!ours || (full && !evicted)) {
                    // Someone else's process, or one peer too many: refused.
                    ::close(fd);
                } else {
                    std::lock_guard<std::mutex> lock(mutex_);
                    Connection c;
                    // nextId_ only grows, so a new peer never takes the id of one that left.
                    c.peer = Peer{fd, cred.pid, nextId_++};
                    c.lastHeard = Clock::now();
                    connections_.emplace(c.peer.id, std::move(c));
                }
                if (evicted && onClosed)
                    onClosed(*evicted);
            }
        }
        // polled[i - 3] matches fds[i], since both were filled in the same order under one lock.
        for (std::size_t i = 3; i < fds.size(); ++i) {
            const Peer& peer = polled[i - 3];
            const short revents = fds[i].revents;
            if (revents == 0)
                continue;
            // Flushing before reading lets waiting answers leave even while the peer keeps
            // sending.
            if (revents & POLLOUT) {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto it = connections_.find(peer.id);
                if (it != connections_.end())
                    FlushLocked(it->second);
            }
            if ((revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0)
                continue;
            // A few packets per round, so that one busy peer cannot starve
            // the others.
            for (int round = 0; round < 16; ++round) {
                const ssize_t n =
                    ::recv(peer.fd, packet.data(), packet.size(), MSG_TRUNC | MSG_DONTWAIT);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                // n == 0 is the peer's orderly close.
                if (n <= 0 || static_cast<std::size_t>(n) > FSD_MAX_PACKET_SIZE) {
                    // The peer's end, or a packet larger than any message.
                    markBroken(peer.id);
                    break;
                }
                // Copied, so the handler gets exactly n bytes while the buffer is reused.
                const std::vector<std::uint8_t> message(packet.begin(), packet.begin() + n);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    const auto it = connections_.find(peer.id);
                    if (it == connections_.end())
                        break;
                    it->second.lastHeard = Clock::now();
                    // received is counted before the handler runs, so during the call MakeRoom
                    // sees an answer owed.
                    ++it->second.received;
                }
                Reply reply = onPacket(peer, message);
                std::lock_guard<std::mutex> lock(mutex_);
                // Looked up again after the handler, since a Post from another thread may have
                // broken the peer meanwhile.
                const auto it = connections_.find(peer.id);
                if (it == connections_.end())
                    break;
                // close wins over an answer; an answer that overflows the queue breaks the peer as
                // well.
                if (reply.close)
                    it->second.broken = true;
                else if (reply.packet)
                    QueueLocked(it->second, std::move(*reply.packet));
                if (it->second.broken)
                    break;
            }
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Marking every peer broken lets one dropBroken close them all and call onClosed for each.
        for (auto& [id, c] : connections_)
            c.broken = true;
    }
    dropBroken();
}

// Leaves the eventfd and the connections alone; unlink runs only while a socket is open, so a
// second Close does nothing.
void LocalSocketServer::Close() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

} // namespace kestrune
