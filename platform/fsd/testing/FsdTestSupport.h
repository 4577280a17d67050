#pragma once
// Helpers for tests that start kestrunefsd and run commands against its mount.
// Every process started here is ended by its id, and every mount unmounted,
// also when a test fails.
#include "platform/paths/testing/TempRoot.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::fsd::testing {

// The folder of the programs (the test's own folder: everything is built
// into one).
std::string BinDir();

// A fresh folder below the build's test folder (or /tmp).
using paths::testing::MakeTempDir;
void RemoveTree(const std::string& path);

// Runs "sh -c command" and waits at most timeout; the exit code, or -1 when it
// had to be killed.
int RunShell(const std::string& command,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A shell command running in the background.
class ShellJob {
public:
    explicit ShellJob(const std::string& command);
    ~ShellJob();
    bool Running();
    // Waits at most timeout; the exit code, or -1 (killed) on time-out.
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The shell's process ("exec" in the command makes it the program's).
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A shell loop (for a ShellJob) that keeps a served drive busy: every
// 0.3 s it writes "busy.txt" in folder, a folder of the mount, and each
// write is handed up to the service. Reading folders would not do: while
// the service's last listing of a folder stands, the daemon answers alone.
std::string KeepWritingIn(const std::string& folder);

std::string ReadFile(const std::string& path);
// Writes content as the whole of the file at path.
void WriteFile(const std::string& path, const std::string& content);

// kestrunefsd serving backing at mount, its runtime folder below root.
// Sets KESTRUNE_ROOT=root for this process too, so clients find its socket.
// The destructor ends it by its id and unmounts.
class FsdDaemonProcess {
public:
    FsdDaemonProcess() = default;
    ~FsdDaemonProcess() { Stop(); }
    FsdDaemonProcess(const FsdDaemonProcess&) = delete;
    FsdDaemonProcess& operator=(const FsdDaemonProcess&) = delete;

    // Starts it (with extra arguments, e.g. "--silence-ms", "2000") and
    // waits until it is mounted and answers the probe.
    bool Start(const std::string& backing, const std::string& mount, const std::string& root,
               std::string* error, const std::vector<std::string>& extra = {});
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string mount_;
};
bool Exists(const std::string& path);

} // namespace kestrune::fsd::testing
