// kestrunefsd: the file-system driver of the drive. Serves a backing folder
// at a mount point and hands file operations up to kestrune over the control
// socket "kestrunefsdcontrol" in the runtime folder.
//
//   kestrunefsd [--backing DIR --mount DIR [--time-range MIN:MAX]] [-f]
//               [--silence-ms MS]
//   kestrunefsd --help
//
// --silence-ms: how long operations wait for a service that shows no life
// before they fail (30000 by default, at most 3600000). --time-range: the
// file times the backing volume holds, in seconds since 1970 (FsdTimeRange.h).
//
// It is the driver service "kestrunefsd": it claims that name in the runtime
// folder and reports its state there, so one runs per runtime folder.
// Started without a folder (as the service manager starts it), it serves
// the control socket only, as a driver loaded with no volume to filter.
#include "platform/fsd/FsdTimeRange.h"
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdControlServer.h"
#include "platform/fsd/daemon/FsdFilesystem.h"
#include "platform/fsd/daemon/FsdVolume.h"
#include "platform/paths/RealPath.h"
#include "platform/process/StopSignals.h"
#include "platform/services/ServiceDaemon.h"

#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::fsd;

namespace {

constexpr const char* kUsage =
    "usage: kestrunefsd [--backing DIR --mount DIR [--time-range MIN:MAX]] [-f]\n"
    "                   [--silence-ms MS]\n";

constexpr const char* kHelpDetails =
    "\n"
    "The file-system driver service of Kestrune: it serves the control socket\n"
    "\"kestrunefsdcontrol\" in the runtime folder ($KESTRUNE_ROOT/run, else\n"
    "$XDG_RUNTIME_DIR/kestrune) and hands the drive's file operations up to\n"
    "kestrune. Started without folders (as kestrune starts it, as a service) it\n"
    "serves the socket only and filters the drives kestrunefd hands it; it keeps\n"
    "running after kestrune quits, as a driver does, until SIGTERM, SIGINT,\n"
    "SIGHUP or SIGQUIT.\n"
    "\n"
    "  --backing DIR --mount DIR  serve the folder DIR at the mount point DIR\n"
    "  --time-range MIN:MAX       the file times the folder's volume holds, in\n"
    "                             seconds since 1970: a time set outside is kept\n"
    "                             at the nearer end\n"
    "  -f                         stay in the foreground\n"
    "  --silence-ms MS            how long operations wait for a service that\n"
    "                             shows no life before they fail (default 30000,\n"
    "                             at most 3600000)\n"
    "  --help                     this text\n";

struct Options {
    std::string backing, mount; // both or neither
    std::optional<FsdTimeRange> times;
    bool foreground = false;
    std::chrono::milliseconds silence = FsdBroker::DEFAULT_SILENCE_BOUND;
    bool help = false;
};

// The options, or what is wrong with the command line in *problem.
std::optional<Options> ParseArguments(int argc, char** argv, std::string* problem) {
    Options o;
    auto wrong = [problem](std::string what) {
        *problem = std::move(what);
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue =
            a == "--backing" || a == "--mount" || a == "--silence-ms" || a == "--time-range";
        if (takesValue && i + 1 >= argc)
            return wrong(a + " needs a value");
        if (a == "--backing") {
            o.backing = argv[++i];
        } else if (a == "--mount") {
            o.mount = argv[++i];
        } else if (a == "--time-range") {
            o.times = ParseTimeRange(argv[++i]);
            if (!o.times) {
                return wrong("--time-range takes MIN:MAX, whole seconds, MIN not after MAX");
            }
        } else if (a == "-f") {
            o.foreground = true;
        } else if (a == "--silence-ms") {
            // At most an hour: every wait it bounds must end.
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long long ms = std::strtoll(text, &end, 10);
            if (errno != 0 || end == text || *end != 0 || ms <= 0 || ms > 3600000)
                return wrong("--silence-ms takes 1 to 3600000 milliseconds, not '" +
                             std::string(text) + "'");
            o.silence = std::chrono::milliseconds(ms);
        } else if ((a == "--help" || a == "-h") && argc == 2) {
            o.help = true;
        } else if (a == "--help" || a == "-h") {
            return wrong(a + " goes alone");
        } else if (!a.empty() && a[0] == '-') {
            return wrong("unknown option '" + a + "'");
        } else {
            return wrong("unexpected argument '" + a + "'");
        }
    }
    if (o.backing.empty() != o.mount.empty())
        return wrong("--backing and --mount go together");
    if (o.times && o.backing.empty())
        return wrong("--time-range goes with --backing and --mount");
    return o;
}

void NoOp(int) {}

// Every operation waiting for the service holds a descriptor or two, and so
// does every open file of the mount: allow as many as the system lets us.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// No volume: the control socket only, until a termination signal.
int ServeControlOnly(services::ServiceDaemon& service, const Options& o) {
    sigset_t stopSignals = process::BlockStopSignals();
    FsdBroker broker;
    broker.SetSilenceBound(o.silence);
    FsdControlServer server(broker);
    // A volume attached later is mounted by this process, which already
    // holds the control socket.
    FsdVolume volume(broker);
    server.SetMountVolumeHandler([&volume](const std::vector<std::uint8_t>& payload) {
        return volume.OnMountVolume(payload);
    });
    std::string error;
    if (!server.Listen(FsdControlSocketPath(), &error)) {
        std::fprintf(stderr, "kestrunefsd: %s\n", error.c_str());
        service.ReportStopped(1);
        return 1;
    }
    server.Start();
    broker.StartWatchdog();
    service.ReportRunning();
    int sig = 0;
    sigwait(&stopSignals, &sig);
    broker.Shutdown();
    server.Stop();
    volume.Stop();
    service.ReportStopped(0);
    return 0;
}

// The backing folder and the mount point, resolved, and the backing folder
// open; said on the error output when either is missing.
struct Folders {
    std::string backing, mount;
    int backingFd = -1;
};

std::optional<Folders> OpenFolders(const Options& o) {
    Folders f;
    f.backing = paths::RealPath(o.backing).value_or("");
    f.mount = paths::RealPath(o.mount).value_or("");
    if (f.backing.empty() || f.mount.empty()) {
        std::fprintf(stderr, "kestrunefsd: no such folder: %s\n",
                     f.backing.empty() ? o.backing.c_str() : o.mount.c_str());
        return std::nullopt;
    }
    if (MountsOverItsBacking(f.backing, f.mount)) {
        std::fprintf(stderr,
                     "kestrunefsd: the mount point %s is the folder it serves or lies in it\n",
                     f.mount.c_str());
        return std::nullopt;
    }
    f.backingFd = ::open(f.backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.backingFd < 0) {
        std::fprintf(stderr, "kestrunefsd: cannot open %s: %s\n", f.backing.c_str(),
                     std::strerror(errno));
        return std::nullopt;
    }
    return f;
}

// Mounts fs at mountPoint and, without -f, goes on in a child process.
// False (said on the error output) when it cannot.
bool MountFilesystem(FsdFilesystem& fs, const std::string& mountPoint, bool foreground) {
    if (!fs.Mount(mountPoint)) {
        return false;
    }
    if (fuse_daemonize(foreground ? 1 : 0) != 0) {
        fs.Unmount();
        return false;
    }
    return true;
}

// Serves the mount until its session ends. Termination signals are taken
// by a thread of their own, which first lets every operation waiting for the
// service run locally, then ends the loop; the main thread is woken from the
// loop's wait with SIGUSR1. The loop's result.
int RunUntilStopped(FsdFilesystem& fs, FsdBroker& broker, FsdControlServer& server,
                    services::ServiceDaemon& service) {
    sigset_t stopSignals = process::BlockStopSignals();
    struct sigaction sa {};
    sa.sa_handler = NoOp;
    sigaction(SIGUSR1, &sa, nullptr);

    const pthread_t mainThread = pthread_self();
    std::mutex endMutex;
    std::condition_variable endCv;
    bool loopEnded = false;
    std::atomic<bool> stopping{false};

    std::thread signals([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        stopping = true;
        broker.Shutdown();
        fs.Exit();
        std::unique_lock<std::mutex> lock(endMutex);
        while (!loopEnded) {
            pthread_kill(mainThread, SIGUSR1);
            endCv.wait_for(lock, std::chrono::milliseconds(200));
        }
    });

    server.Start();
    broker.StartWatchdog();
    service.ReportRunning();
    const int rc = fs.RunLoop();

    broker.Shutdown();
    {
        std::lock_guard<std::mutex> lock(endMutex);
        loopEnded = true;
    }
    endCv.notify_all();
    if (!stopping)
        pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    server.Stop();
    return rc;
}

// The filter over one volume, until a termination signal or the end of its
// mount.
int ServeVolume(services::ServiceDaemon& service, const Options& o) {
    const auto fail = [&service] {
        service.ReportStopped(1);
        return 1;
    };
    const std::optional<Folders> folders = OpenFolders(o);
    if (!folders)
        return fail();
    FsdBroker broker;
    broker.SetSilenceBound(o.silence);
    FsdControlServer server(broker);
    std::string error;
    if (!server.Listen(FsdControlSocketPath(), &error)) {
        std::fprintf(stderr, "kestrunefsd: %s\n", error.c_str());
        ::close(folders->backingFd);
        return fail();
    }
    int rc = 0;
    {
        FsdFilesystem fs(broker, folders->backing, folders->backingFd, o.times);
        if (!MountFilesystem(fs, folders->mount, o.foreground)) {
            ::close(folders->backingFd);
            return fail();
        }
        // Without -f the daemon now runs in a child process.
        service.UpdatePid();
        rc = RunUntilStopped(fs, broker, server, service);
    }
    ::close(folders->backingFd);
    service.ReportStopped(rc == 0 ? 0 : 1);
    return rc == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string problem;
    const std::optional<Options> options = ParseArguments(argc, argv, &problem);
    if (!options) {
        std::fprintf(stderr, "kestrunefsd: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }
    if (options->help) {
        std::printf("%s%s", kUsage, kHelpDetails);
        return 0;
    }
    // The mode of what is made through the mount is the caller's: the
    // kernel has taken the caller's umask off it already, and the daemon's
    // own must not take more. (Every file of its own it makes with the
    // mode it means.)
    ::umask(0);
    services::ServiceDaemon service("kestrunefsd");
    if (!service.ClaimNameOrSay("kestrunefsd"))
        return 1;
    service.ReportStartPending(20000, 1);
    RaiseDescriptorLimit();
    if (options->backing.empty())
        return ServeControlOnly(service, *options);
    return ServeVolume(service, *options);
}
