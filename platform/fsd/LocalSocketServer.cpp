#include "platform/fsd/LocalSocketServer.h"

#include "platform/fsd/FsdSocket.h"
#include "platform/paths/Locations.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {

namespace {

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
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *error = dir + " is not a folder of this user";
        return false;
    }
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
    if (path.size() >= sizeof(addr.sun_path)) {
        *error = "control socket path too long: " + path;
        return false;
    }
    if (!MakePrivateFolder(DirName(path), error))
        return false;
    // A daemon that answers already owns the socket; a dead one left a file.
    const int probe = FsdConnect(path);
    if (probe >= 0) {
        ::close(probe);
        *error = "another " + daemonName + " already serves " + path;
        return false;
    }
    ::unlink(path.c_str());
    listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listenFd_, 16) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    path_ = path;
    return true;
}

void LocalSocketServer::Serve(int stopFd, const PacketHandler& onPacket,
                              const CloseHandler& onClosed) {
    std::map<int, Peer> peers;
    auto drop = [&](int fd) {
        const auto it = peers.find(fd);
        if (it == peers.end())
            return;
        const Peer peer = it->second;
        peers.erase(it);
        if (onClosed)
            onClosed(peer);
        ::close(fd);
    };
    std::vector<std::uint8_t> packet;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (const auto& [fd, peer] : peers)
            fds.push_back({fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents != 0)
            break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ucred cred{};
                socklen_t len = sizeof cred;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                    cred.uid != ::geteuid()) {
                    ::close(fd); // only the daemon's own user may drive it
                } else {
                    peers[fd] = Peer{fd, cred.pid};
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            const FsdReceiveResult r = FsdReceivePacket(fd, packet, 0);
            if (r == FsdReceiveResult::TimedOut)
                continue;
            if (r == FsdReceiveResult::Closed) {
                drop(fd);
                continue;
            }
            const Reply reply = onPacket(peers[fd], packet);
            if (reply.close || (reply.packet && !FsdSendPacket(fd, *reply.packet)))
                drop(fd);
        }
    }
    while (!peers.empty())
        drop(peers.begin()->first);
}

void LocalSocketServer::Close() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
}

} // namespace kestrune
