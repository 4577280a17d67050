// kestrunefd: the virtual-disk driver. Attaches drive images (fuse2fs at the
// backing mount) and makes them drives (the kestrunefsd filter at the
// drive's mount point), on requests over the control socket "kestrunefd0"
// in the runtime folder. On SIGTERM, SIGINT or SIGHUP it removes its drives,
// detaches its images and ends.
//
//   kestrunefd [--fuse2fs PROGRAM] [--kestrunefsd PROGRAM]
#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/daemon/FileDiskServer.h"
#include "platform/filedisk/daemon/VirtualDisk.h"
#include "platform/paths/ProgramPath.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::filedisk;

int main(int argc, char** argv) {
    VirtualDiskPrograms programs;
    programs.Kestrunefsd = paths::ProgramDir() + "/kestrunefsd";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--fuse2fs" && i + 1 < argc) {
            programs.Fuse2fs = argv[++i];
        } else if (a == "--kestrunefsd" && i + 1 < argc) {
            programs.Kestrunefsd = argv[++i];
        } else {
            std::fprintf(stderr, "usage: kestrunefd [--fuse2fs PROGRAM] [--kestrunefsd PROGRAM]\n");
            return 2;
        }
    }

    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stop, s);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    const int stopFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (stopFd < 0) {
        std::perror("kestrunefd: signalfd");
        return 1;
    }

    VirtualDisk disk(programs);
    FileDiskServer server(disk);
    std::string error;
    if (!server.Listen(FileDiskControlPath(), &error)) {
        std::fprintf(stderr, "kestrunefd: %s\n", error.c_str());
        return 1;
    }
    server.Run(stopFd);
    disk.Shutdown();
    ::close(stopFd);
    return 0;
}
