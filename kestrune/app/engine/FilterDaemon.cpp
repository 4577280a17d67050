/*
 * Finds the kestrunefsd filter process or starts it, and tears down only what it started itself.
 * Ensure records the spawned pid and the mount point; Stop later uses them to end the process and
 * unmount lazily, and the destructor calls Stop.
 */
#include "kestrune/app/engine/FilterDaemon.h"

#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/ProgramPath.h"
#include "platform/process/Spawn.h"

#include <filesystem>
#include <thread>

namespace kestrune::engine {

namespace {

// A zero wait makes this a non-blocking check of whether the child has already exited and been
// collected.
bool Reaped(pid_t pid) {
    return process::WaitFor(pid, std::chrono::milliseconds(0));
}

// Unmounts a FUSE mount (lazily, so a busy mount does not stay behind).
void UnmountFuse(const std::string& mountPoint) {
    if (mounts::IsMountPoint(mountPoint))
        mounts::UnmountFuse(mountPoint, true);
}

} // namespace

bool FilterDaemon::Ensure(const std::string& backing, const std::string& mount, std::string* error,
                          std::chrono::milliseconds timeout, const std::string& program) {
    const std::string socket = FsdControlSocketPath();
    // A daemon that already answers is accepted only if the requested mount is already a mount
    // point; the backing folder is not checked.
    if (FsdProbe(socket)) {
        if (mounts::IsMountPoint(mount))
            return true;
        *error = "kestrunefsd already runs for another mount point";
        return false;
    }
    const std::string exe = program.empty() ? paths::ProgramDir() + "/kestrunefsd" : program;
    pid_ = process::Spawn({exe, "--backing", backing, "--mount", mount, "-f"});
    if (pid_ <= 0) {
        pid_ = -1;
        *error = "cannot start " + exe;
        return false;
    }
    mount_ = mount;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 10 ms until the mount appears and the socket answers. An early exit clears the
    // state without Stop, because the process has already been reaped.
    while (!(mounts::IsMountPoint(mount) && FsdProbe(socket))) {
        if (Reaped(pid_)) {
            pid_ = -1;
            mount_.clear();
            *error = "kestrunefsd ended before it served " + mount;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // On time-out, Stop ends the process and unmounts the mount if it had appeared.
            Stop();
            *error = "kestrunefsd did not start within the time-out";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FilterDaemon::Stop(std::chrono::milliseconds grace) {
    if (pid_ > 0) {
        process::End(pid_, grace);
        pid_ = -1;
    }
    if (!mount_.empty()) {
        UnmountFuse(mount_);
        mount_.clear();
    }
}

} // namespace kestrune::engine
