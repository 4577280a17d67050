/*
 * Connects the broker to a local socket: each peer's packets are decoded on a serving thread, and
 * the broker sends its own packets back through the same socket. Listen must succeed before Start,
 * since Run serves on the eventfd it creates. Stop wakes that thread, joins it and closes both
 * descriptors.
 */
#include "platform/fsd/daemon/FsdControlServer.h"

#include "platform/fsd/FsdControlCodes.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace kestrune::fsd {

FsdControlServer::FsdControlServer(FsdBroker& broker) : broker_(broker) {
    broker_.SetSender([this](std::uint64_t peer, std::vector<std::uint8_t> packet) {
        return socket_.Post(peer, std::move(packet));
    });
}

FsdControlServer::~FsdControlServer() {
    Stop();
    // Cleared after Stop because the sender captures this and posts through socket_.
    broker_.SetSender({});
}

bool FsdControlServer::Listen(const std::string& path, std::string* error) {
    if (!socket_.Listen(path, "kestrunefsd", error))
        return false;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd_ >= 0;
}

void FsdControlServer::Start() {
    thread_ = std::thread([this] { Run(); });
}

void FsdControlServer::Stop() {
    if (thread_.joinable()) {
        std::uint64_t one = 1;
        // Signals the eventfd given to Serve, so the serving thread can return and be joined.
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    socket_.Close();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void FsdControlServer::Run() {
    const auto onPacket = [&](const LocalSocketServer::Peer& peer,
                              const std::vector<std::uint8_t>& packet) {
        LocalSocketServer::Reply reply;
        FsdClientMessage m;
        if (!DecodeFsdClientMessage(packet.data(), packet.size(), m)) {
            // A packet that does not decode closes its connection instead of being answered.
            reply.close = true;
            return reply;
        }
        std::optional<FsdDaemonMessage> answer;
        if (m.Code == IOCTL_FSD_MOUNT_VOLUME && mountVolume_) {
            const DWORD error = mountVolume_(m.Payload);
            // The success flag is 1 only when the handler returns 0. For example, error 5 gives
            // flag 0 with error 5.
            answer = FsdDaemonMessage{m.Code, error == 0 ? 1u : 0u, error, {}};
        } else {
            answer = broker_.OnMessage(FsdPeer{peer.id, peer.pid}, m);
        }
        // An empty answer sends nothing back.
        if (answer)
            reply.packet = EncodeFsdDaemonMessage(*answer);
        return reply;
    };
    const auto onClosed = [&](const LocalSocketServer::Peer& peer) {
        broker_.OnPeerClosed(peer.id);
    };
    // The service's request channel is never made room for, however long
    // it waits for an operation.
    const auto keep = [&](const LocalSocketServer::Peer& peer) {
        return broker_.IsRequestChannel(peer.id);
    };
    socket_.Serve(wakeFd_, onPacket, onClosed, keep);
}

} // namespace kestrune::fsd
