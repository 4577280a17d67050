/*
 * Runs shell commands and the kestrunefsd daemon as child processes for tests. ShellJob spawns "sh
 * -c", caches the exit code once reaped and ends a child still unreaped when destroyed.
 * FsdDaemonProcess spawns the daemon, polls until its mount and control socket both answer, and on
 * Stop ends it and unmounts. Small helpers read, write and test paths.
 */
#include "platform/fsd/testing/FsdTestSupport.h"

#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/ProgramPath.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::fsd::testing {

namespace {

// Otherwise the exit value, or 128 plus the signal number, e.g. 137 for a child killed by signal
// 9.
int ExitCode(int status) {
    if (status == -1) {
        return 0; // reaped elsewhere
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string BinDir() {
    return paths::ProgramDir();
}

// Errors are dropped, so a missing or partly removed tree is no failure.
void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

int RunShell(const std::string& command, std::chrono::milliseconds timeout) {
    ShellJob job(command);
    return job.Wait(timeout);
}

ShellJob::ShellJob(const std::string& command) {
    pid_ = process::Spawn({"/bin/sh", "-c", command});
}

// Only a child not yet reaped, with status_ still -1, is ended here.
ShellJob::~ShellJob() {
    if (pid_ > 0 && status_ == -1) {
        process::End(pid_, std::chrono::milliseconds(0));
    }
}

bool ShellJob::Running() {
    if (pid_ <= 0 || status_ != -1) {
        return false;
    }
    int status = 0;
    if (process::WaitFor(pid_, std::chrono::milliseconds(0), &status)) {
        status_ = ExitCode(status);
        return false;
    }
    return true;
}

int ShellJob::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return -1;
    }
    if (status_ != -1) {
        return status_;
    }
    int status = 0;
    if (!process::WaitFor(pid_, timeout, &status)) {
        process::End(pid_, std::chrono::milliseconds(0));
        // Marks the killed job as settled, so Running and the destructor no longer act on its pid.
        status_ = -2;
        return -1;
    }
    status_ = ExitCode(status);
    return status_;
}

// The folder is placed between single quotes, so it must hold none; failed writes are silenced so
// the loop keeps going.
std::string KeepWritingIn(const std::string& folder) {
    return "i=0; while :; do i=$((i+1)); { echo \"$i\" > '" + folder +
           "/busy.txt'; } 2>/dev/null; sleep 0.3; done";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Uses lstat, so a dangling symbolic link counts as existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool FsdDaemonProcess::Start(const std::string& backing, const std::string& mount,
                             const std::string& root, std::string* error,
                             const std::vector<std::string>& extra) {
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    mount_ = mount;
    process::SpawnOptions options;
    options.env = {"KESTRUNE_ROOT=" + root};
    std::vector<std::string> argv = {
        BinDir() + "/kestrunefsd", "--backing", backing, "--mount", mount, "-f"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid_ = process::Spawn(argv, options);
    if (pid_ <= 0) {
        *error = "cannot start kestrunefsd";
        return false;
    }
    // Polls every 10 ms, for up to 20 s, until the mount is a mount point and the socket answers a
    // probe; a daemon that exits first has its pid cleared so Stop leaves it, while on time-out
    // the pid stays for Stop to end.
    const std::string socket = FsdControlSocketPath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(mounts::IsMountPoint(mount) && FsdProbe(socket))) {
        if (process::WaitFor(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            *error = "kestrunefsd ended";
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            *error = "kestrunefsd did not start";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void FsdDaemonProcess::Stop() {
    if (pid_ > 0) {
        process::End(pid_, std::chrono::seconds(10));
        pid_ = -1;
    }
    // Mount_ is empty until Start runs, so an unstarted object unmounts nothing, and a mount
    // already gone is skipped.
    if (!mount_.empty()) {
        if (mounts::IsMountPoint(mount_)) {
            mounts::UnmountFuse(mount_, true);
        }
    }
}

} // namespace kestrune::fsd::testing
