#pragma once
// The control socket of kestrunefd: accepts connections from processes of
// the daemon's own user and hands each request to the virtual disk, one at a
// time, on the calling thread.
#include "platform/filedisk/daemon/VirtualDisk.h"
#include "platform/fsd/LocalSocketServer.h"

#include <string>

namespace kestrune::filedisk {

class FileDiskServer {
public:
    explicit FileDiskServer(VirtualDisk& disk) : disk_(disk) {}
    FileDiskServer(const FileDiskServer&) = delete;
    FileDiskServer& operator=(const FileDiskServer&) = delete;

    // Creates the socket at path (mode 0600; its folder is made private,
    // mode 0700). Fails with a message in *error when the folder belongs to
    // someone else, the path is too long, or another daemon answers there; a
    // stale socket file is replaced.
    bool Listen(const std::string& path, std::string* error);

    // Serves until stopFd (a signalfd or eventfd) becomes readable.
    void Run(int stopFd);

private:
    VirtualDisk& disk_;
    LocalSocketServer socket_;
};

} // namespace kestrune::filedisk
