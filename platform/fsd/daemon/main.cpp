// kestrunefsd: the file-system driver of the drive. Serves a backing folder
// at a mount point and hands file operations up to kestrune over the control
// socket "kestrunefsdcontrol" in the runtime folder.
//
//   kestrunefsd [--backing DIR --mount DIR] [-f]
//
// It is the driver service "kestrunefsd": it claims that name in the runtime
// folder and reports its state there, so one runs per runtime folder.
// Started without a folder (as the service manager starts it), it serves
// the control socket only, as a driver loaded with no volume to filter.
#include "platform/fsd/FsdWire.h"
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdControlServer.h"
#include "platform/fsd/daemon/FsdFilesystem.h"
#include "platform/fsd/daemon/FsdVolume.h"
#include "platform/paths/RealPath.h"
#include "platform/services/ServiceDaemon.h"

#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::fsd;

namespace {

void Usage() {
    std::fprintf(stderr, "usage: kestrunefsd [--backing DIR --mount DIR] [-f]\n");
}

void NoOp(int) {}

// No volume: the control socket only, until a termination signal.
int ServeControlOnly(services::ServiceDaemon& service) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&stopSignals, s);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    FsdBroker broker;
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
    service.ReportRunning();
    int sig = 0;
    sigwait(&stopSignals, &sig);
    broker.Shutdown();
    server.Stop();
    volume.Stop();
    service.ReportStopped(0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string backing, mount;
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--backing" && i + 1 < argc) {
            backing = argv[++i];
        } else if (a == "--mount" && i + 1 < argc) {
            mount = argv[++i];
        } else if (a == "-f") {
            foreground = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (backing.empty() != mount.empty()) {
        Usage();
        return 2;
    }
    services::ServiceDaemon service("kestrunefsd");
    {
        std::string error;
        pid_t holder = 0;
        switch (service.ClaimName(&error, &holder)) {
        case services::ServiceDaemon::Claim::Claimed:
            break;
        case services::ServiceDaemon::Claim::AlreadyRunning:
            std::fprintf(stderr, "kestrunefsd: already running (process %d)\n", int(holder));
            return 1;
        case services::ServiceDaemon::Claim::Failed:
            std::fprintf(stderr, "kestrunefsd: %s\n", error.c_str());
            return 1;
        }
    }
    service.ReportStartPending(20000, 1);
    const auto fail = [&service] {
        service.ReportStopped(1);
        return 1;
    };
    if (backing.empty())
        return ServeControlOnly(service);

    const std::string backingAbs = paths::RealPath(backing).value_or("");
    const std::string mountAbs = paths::RealPath(mount).value_or("");
    if (backingAbs.empty() || mountAbs.empty()) {
        std::fprintf(stderr, "kestrunefsd: no such folder: %s\n",
                     backingAbs.empty() ? backing.c_str() : mount.c_str());
        return fail();
    }
    int backingFd = ::open(backingAbs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingFd < 0) {
        std::fprintf(stderr, "kestrunefsd: cannot open %s: %s\n", backingAbs.c_str(),
                     std::strerror(errno));
        return fail();
    }

    FsdBroker broker;
    FsdControlServer server(broker);
    std::string error;
    if (!server.Listen(FsdControlSocketPath(), &error)) {
        std::fprintf(stderr, "kestrunefsd: %s\n", error.c_str());
        return fail();
    }

    FsdFilesystem fs(broker, backingAbs, backingFd);
    fuse_operations ops = FsdFilesystem::Operations();
    char arg0[] = "kestrunefsd";
    char argO[] = "-o";
    char argOpts[] = "default_permissions,fsname=kestrunefsd,subtype=kestrunefsd";
    char* fargv[] = {arg0, argO, argOpts, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fargv);
    fuse* f = fuse_new(&args, &ops, sizeof ops, &fs);
    if (f == nullptr) {
        std::fprintf(stderr, "kestrunefsd: cannot set up the file system\n");
        return fail();
    }
    if (fuse_mount(f, mountAbs.c_str()) != 0) {
        std::fprintf(stderr, "kestrunefsd: cannot mount %s\n", mountAbs.c_str());
        fuse_destroy(f);
        return fail();
    }
    if (fuse_daemonize(foreground ? 1 : 0) != 0) {
        fuse_unmount(f);
        fuse_destroy(f);
        return fail();
    }
    // Without -f the daemon now runs in a child process.
    service.UpdatePid();

    // Termination signals are taken by a thread of their own, which first
    // lets every operation waiting for the service run locally, then ends the
    // loop. The main thread is woken from the loop's wait with SIGUSR1.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&stopSignals, s);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction sa {};
    sa.sa_handler = NoOp;
    sigaction(SIGUSR1, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    fuse_session* se = fuse_get_session(f);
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
        fuse_session_exit(se);
        std::unique_lock<std::mutex> lock(endMutex);
        while (!loopEnded) {
            pthread_kill(mainThread, SIGUSR1);
            endCv.wait_for(lock, std::chrono::milliseconds(200));
        }
    });

    server.Start();
    service.ReportRunning();
    fuse_loop_config* cfg = fuse_loop_cfg_create();
    // Each operation waiting for the service holds a worker: keep plenty.
    fuse_loop_cfg_set_max_threads(cfg, 128);
    int rc = fuse_loop_mt(f, cfg);
    fuse_loop_cfg_destroy(cfg);

    broker.Shutdown();
    {
        std::lock_guard<std::mutex> lock(endMutex);
        loopEnded = true;
    }
    endCv.notify_all();
    if (!stopping) {
        pthread_kill(signals.native_handle(), SIGTERM);
    }
    signals.join();
    server.Stop();
    fuse_unmount(f);
    fuse_destroy(f);
    ::close(backingFd);
    service.ReportStopped(rc == 0 ? 0 : 1);
    return rc == 0 ? 0 : 1;
}
