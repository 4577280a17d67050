#include "platform/fsd/FsdSocket.h"

#include "platform/fsd/FsdWire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune {

int FsdConnect(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

bool FsdSendPacket(int fd, const std::vector<std::uint8_t>& packet) {
    for (;;) {
        ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(packet.size())) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n >= 0) {
            errno = EMSGSIZE;
        }
        return false;
    }
}

FsdReceiveResult FsdReceivePacket(int fd, std::vector<std::uint8_t>& packet, int timeoutMs,
                                  int wakeFd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        int r = ::poll(fds, count, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return FsdReceiveResult::Closed;
        }
        if (r == 0) {
            return FsdReceiveResult::TimedOut;
        }
        break;
    }
    if (fds[0].revents == 0) {
        return FsdReceiveResult::TimedOut; // woken
    }
    packet.resize(FSD_MAX_PACKET_SIZE + 1);
    for (;;) {
        ssize_t n = ::recv(fd, packet.data(), packet.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || static_cast<std::size_t>(n) > FSD_MAX_PACKET_SIZE) {
            // An empty read is the peer's end; an oversized packet is refused.
            packet.clear();
            return FsdReceiveResult::Closed;
        }
        packet.resize(static_cast<std::size_t>(n));
        return FsdReceiveResult::Received;
    }
}

} // namespace kestrune
