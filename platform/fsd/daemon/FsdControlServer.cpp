#include "platform/fsd/daemon/FsdControlServer.h"

#include "platform/fsd/FsdControlCodes.h"
#include "platform/fsd/FsdSocket.h"
#include "platform/paths/Locations.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kestrune::fsd {

namespace {

std::string DirName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

} // namespace

FsdControlServer::~FsdControlServer() {
    Stop();
}

bool FsdControlServer::Listen(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        *error = "control socket path too long: " + path;
        return false;
    }
    const std::string dir = DirName(path);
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
    // A daemon that answers already owns the socket; a dead one left a file.
    int probe = FsdConnect(path);
    if (probe >= 0) {
        ::close(probe);
        *error = "another kestrunefsd already serves " + path;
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
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    path_ = path;
    return wakeFd_ >= 0;
}

void FsdControlServer::Start() {
    thread_ = std::thread([this] { Run(); });
}

void FsdControlServer::Stop() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void FsdControlServer::Run() {
    std::map<int, FsdPeer> peers;
    auto closePeer = [&](int fd) {
        broker_.OnPeerClosed(fd);
        ::close(fd);
        peers.erase(fd);
    };
    std::vector<std::uint8_t> packet;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto& [fd, peer] : peers) {
            fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ucred cred{};
                socklen_t len = sizeof cred;
                if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
                    cred.uid != ::geteuid()) {
                    ::close(fd); // only the daemon's own user may drive it
                } else {
                    peers[fd] = FsdPeer{fd, cred.pid};
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            const int fd = fds[i].fd;
            FsdReceiveResult r = FsdReceivePacket(fd, packet, 0);
            if (r == FsdReceiveResult::TimedOut) {
                continue;
            }
            FsdClientMessage m;
            if (r == FsdReceiveResult::Closed ||
                !DecodeFsdClientMessage(packet.data(), packet.size(), m)) {
                closePeer(fd);
                continue;
            }
            std::optional<FsdDaemonMessage> answer;
            if (m.Code == IOCTL_FSD_MOUNT_VOLUME && mountVolume_) {
                const DWORD error = mountVolume_(m.Payload);
                answer = FsdDaemonMessage{m.Code, error == 0 ? 1u : 0u, error, {}};
            } else {
                answer = broker_.OnMessage(peers[fd], m);
            }
            if (answer && !FsdSendPacket(fd, EncodeFsdDaemonMessage(*answer))) {
                closePeer(fd);
            }
        }
    }
    for (auto it = peers.begin(); it != peers.end();) {
        int fd = it->first;
        ++it;
        closePeer(fd);
    }
}

} // namespace kestrune::fsd
