#include "platform/filedisk/daemon/FileDiskServer.h"

#include "platform/fsd/FsdSocket.h"
#include "platform/fsd/FsdWire.h"
#include "platform/paths/Locations.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kestrune::filedisk {

namespace {

std::string DirName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".")
                                      : (slash == 0 ? std::string("/") : path.substr(0, slash));
}

} // namespace

FileDiskServer::~FileDiskServer() {
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

bool FileDiskServer::Listen(const std::string& path, std::string* error) {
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
    const int probe = FsdConnect(path);
    if (probe >= 0) {
        ::close(probe);
        *error = "another kestrunefd already serves " + path;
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

void FileDiskServer::Run(int stopFd) {
    std::set<int> peers;
    std::vector<std::uint8_t> packet;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (int fd : peers)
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
                    peers.insert(fd);
                }
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            const int fd = fds[i].fd;
            FsdClientMessage m;
            if (FsdReceivePacket(fd, packet, 0) != FsdReceiveResult::Received ||
                !DecodeFsdClientMessage(packet.data(), packet.size(), m)) {
                ::close(fd);
                peers.erase(fd);
                continue;
            }
            FsdDaemonMessage answer;
            answer.Code = m.Code;
            answer.Win32Error = disk_.Control(m.Code, m.Payload.data(), m.Payload.size());
            answer.Ok = answer.Win32Error == 0 ? 1 : 0;
            if (!FsdSendPacket(fd, EncodeFsdDaemonMessage(answer))) {
                ::close(fd);
                peers.erase(fd);
            }
        }
    }
    for (int fd : peers)
        ::close(fd);
}

} // namespace kestrune::filedisk
