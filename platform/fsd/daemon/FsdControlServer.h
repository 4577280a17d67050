#pragma once
// The control socket of kestrunefsd: accepts connections from processes of
// the daemon's own user and passes their messages to the broker.
#include "platform/fsd/LocalSocketServer.h"
#include "platform/fsd/daemon/FsdBroker.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::fsd {

class FsdControlServer {
public:
    // Becomes the broker's way to the service.
    explicit FsdControlServer(FsdBroker& broker);
    ~FsdControlServer();
    FsdControlServer(const FsdControlServer&) = delete;
    FsdControlServer& operator=(const FsdControlServer&) = delete;

    // Creates the socket at path (its folder is made with mode 0700). Fails
    // with a message in *error when the folder is not private, the path is
    // too long, or another daemon already answers there; a stale socket
    // file is replaced.
    bool Listen(const std::string& path, std::string* error);

    // Answers IOCTL_FSD_MOUNT_VOLUME with the handler's Win32 error (set
    // before Start). Without one the code is refused as unknown.
    void SetMountVolumeHandler(std::function<DWORD(const std::vector<std::uint8_t>&)> handler) {
        mountVolume_ = std::move(handler);
    }

    // Serves connections on a thread of its own until Stop.
    void Start();
    void Stop();

    // Connections being served now.
    std::size_t PeerCount() const { return socket_.PeerCount(); }
    void SetLimits(const LocalSocketServer::Limits& limits) { socket_.SetLimits(limits); }

private:
    void Run();

    FsdBroker& broker_;
    std::function<DWORD(const std::vector<std::uint8_t>&)> mountVolume_;
    LocalSocketServer socket_;
    int wakeFd_ = -1;
    std::thread thread_;
};

} // namespace kestrune::fsd
