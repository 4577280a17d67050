#include "platform/fsd/FsdSocket.h"

#include "platform/fsd/FsdWire.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kestrune {

int FsdConnect(const std::string& path, int timeoutMs) {
    sockaddr_un addr{};
    if (path.size() >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    const auto fail = [fd](int e) {
        ::close(fd);
        errno = e;
        return -1;
    };
    timeoutMs = std::max(timeoutMs, 1); // (a zero send bound would be none)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            break;
        }
        const int e = errno;
        if (e == EINTR) {
            continue;
        }
        if (e != EAGAIN) {
            return fail(e);
        }
        // A local listener's queue is full: no connection is under way, so
        // there is nothing to poll for. Try again a little later, in bounds.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return fail(ETIMEDOUT);
        }
        const auto pause = std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(5));
        std::this_thread::sleep_for(pause);
    }
    // Connected: reads are bounded by their own polls; sends by this.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return fail(errno);
    }
    timeval bound{};
    bound.tv_sec = timeoutMs / 1000;
    bound.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
        return fail(errno);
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

int FsdSendPackets(int fd, const std::vector<std::uint8_t>& first,
                   const std::vector<std::uint8_t>& second) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                      {const_cast<std::uint8_t*>(second.data()), second.size()}};
    mmsghdr messages[2]{};
    messages[0].msg_hdr.msg_iov = &parts[0];
    messages[0].msg_hdr.msg_iovlen = 1;
    messages[1].msg_hdr.msg_iov = &parts[1];
    messages[1].msg_hdr.msg_iovlen = 1;
    int sent = 0;
    while (sent < 2) {
        const int n =
            ::sendmmsg(fd, messages + sent, static_cast<unsigned>(2 - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return sent;
        }
        for (int i = sent; i < sent + n; ++i) {
            if (messages[i].msg_len != parts[i].iov_len) {
                errno = EMSGSIZE;
                return i;
            }
        }
        sent += n;
    }
    return sent;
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
    // Received into a room of the thread's own, large enough for any
    // packet, then copied as long as it is: a packet is a few dozen bytes
    // as a rule, and the room is neither made nor cleared for each.
    thread_local std::vector<std::uint8_t> room(FSD_MAX_PACKET_SIZE + 1);
    for (;;) {
        ssize_t n = ::recv(fd, room.data(), room.size(), MSG_TRUNC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || static_cast<std::size_t>(n) > FSD_MAX_PACKET_SIZE) {
            // An empty read is the peer's end; an oversized packet is refused.
            packet.clear();
            return FsdReceiveResult::Closed;
        }
        packet.assign(room.begin(), room.begin() + n);
        return FsdReceiveResult::Received;
    }
}

} // namespace kestrune
