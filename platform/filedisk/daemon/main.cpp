// kestrunefd: the virtual-disk driver. Attaches drive images (the kernel's
// ext2 driver on a loop device where the machine allows it, else fuse2fs, at
// the backing mount) and makes them drives (the kestrunefsd filter at the
// drive's mount point), on requests over the control socket "kestrunefd0"
// in the runtime folder. On SIGTERM, SIGINT, SIGHUP or SIGQUIT it removes its
// drives, detaches its images and ends.
//
// It is the driver service "kestrunefd": it claims that name in the runtime
// folder and reports its state there, as kestrunefsd does, so one runs per
// runtime folder and the service manager sees it start.
#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/daemon/FileDiskServer.h"
#include "platform/filedisk/daemon/VirtualDisk.h"
#include "platform/paths/ProgramPath.h"
#include "platform/process/StopSignals.h"
#include "platform/services/ServiceDaemon.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::filedisk;

namespace {

constexpr const char* kUsage =
    "usage: kestrunefd [--attach WAYS] [--fuse2fs PROGRAM] [--loopmount PROGRAM]\n"
    "                  [--kestrunefsd PROGRAM] [--detach-wait MS]\n"
    "\n"
    "The virtual-disk driver service of Kestrune. It serves the control socket\n"
    "\"kestrunefd0\" in the runtime folder ($KESTRUNE_ROOT/run, else\n"
    "$XDG_RUNTIME_DIR/kestrune) until SIGTERM, SIGINT, SIGHUP or SIGQUIT, then\n"
    "removes its drive, detaches its image (writing everything back) and ends.\n"
    "kestrune starts it as a service; it keeps running after kestrune quits, as a\n"
    "driver does.\n"
    "\n"
    "  --attach WAYS          how an attached image is served, the ways tried in\n"
    "                         the order given (default kernel,udisks,fuse2fs):\n"
    "                           kernel   the kernel's ext2 driver on a loop\n"
    "                                    device kestrunefd sets up itself (root)\n"
    "                           udisks   the same through udisks2 on the system\n"
    "                                    bus, as the desktop user\n"
    "                           fuse2fs  fuse2fs as the daemon's user\n"
    "                         The log says which way served the image.\n"
    "  --fuse2fs PROGRAM      fuse2fs (default /usr/bin/fuse2fs)\n"
    "  --loopmount PROGRAM    the helper that serves an image on a loop device\n"
    "                         (default: kestrune-loopmount beside kestrunefd)\n"
    "  --kestrunefsd PROGRAM  the filter started for a drive when the\n"
    "                         kestrunefsd service does not run (default: the one\n"
    "                         beside kestrunefd)\n"
    "  --detach-wait MS       how long a detach waits for the image's volume to be\n"
    "                         let go before it answers busy (default 10000)\n"
    "  --help                 this text\n";

enum class Parsed { Run, Help, Bad };

bool ParseMs(const char* text, std::chrono::milliseconds& value) {
    char* end = nullptr;
    errno = 0;
    const long long ms = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || ms < 0 || ms > 3600000)
        return false;
    value = std::chrono::milliseconds(ms);
    return true;
}

// Help only when every argument is known: a wrong one beside it is still
// an error.
Parsed ParseArguments(int argc, char** argv, VirtualDiskPrograms& programs) {
    bool help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h")
            help = true;
        else if (a == "--fuse2fs" && i + 1 < argc && *argv[i + 1])
            programs.Fuse2fs = argv[++i];
        else if (a == "--loopmount" && i + 1 < argc && *argv[i + 1])
            programs.Loopmount = argv[++i];
        else if (a == "--attach" && i + 1 < argc) {
            const auto ways = ParseAttachWays(argv[++i]);
            if (!ways)
                return Parsed::Bad;
            programs.Ways = *ways;
        } else if (a == "--kestrunefsd" && i + 1 < argc && *argv[i + 1])
            programs.Kestrunefsd = argv[++i];
        else if (a == "--detach-wait" && i + 1 < argc && ParseMs(argv[++i], programs.DetachTimeout))
            continue;
        else
            return Parsed::Bad;
    }
    return help ? Parsed::Help : Parsed::Run;
}

} // namespace

int main(int argc, char** argv) {
    VirtualDiskPrograms programs;
    programs.Kestrunefsd = paths::ProgramDir() + "/kestrunefsd";
    programs.Loopmount = paths::ProgramDir() + "/kestrune-loopmount";
    switch (ParseArguments(argc, argv, programs)) {
    case Parsed::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Parsed::Bad:
        std::fputs(kUsage, stderr);
        return 2;
    case Parsed::Run:
        break;
    }

    services::ServiceDaemon service("kestrunefd");
    if (!service.ClaimNameOrSay("kestrunefd"))
        return 1;
    service.ReportStartPending(20000, 1);

    const int stopFd = process::StopSignalFd();
    if (stopFd < 0) {
        std::fprintf(stderr, "kestrunefd: signalfd: %s\n", std::strerror(errno));
        service.ReportStopped(1);
        return 1;
    }

    VirtualDisk disk(programs);
    FileDiskServer server(disk);
    std::string error;
    if (!server.Listen(FileDiskControlPath(), &error)) {
        std::fprintf(stderr, "kestrunefd: %s\n", error.c_str());
        ::close(stopFd);
        service.ReportStopped(1);
        return 1;
    }
    service.ReportRunning();
    server.Run(stopFd);
    disk.Shutdown();
    ::close(stopFd);
    service.ReportStopped(0);
    return 0;
}
