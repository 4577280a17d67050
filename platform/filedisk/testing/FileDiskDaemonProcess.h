#pragma once
// Starts kestrunefd from the build's program folder for one test and ends
// it again by its process id.
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::testing {

class FileDiskDaemonProcess {
public:
    FileDiskDaemonProcess() = default;
    ~FileDiskDaemonProcess() { Stop(); }
    FileDiskDaemonProcess(const FileDiskDaemonProcess&) = delete;
    FileDiskDaemonProcess& operator=(const FileDiskDaemonProcess&) = delete;

    // Starts the daemon (with these arguments; its error output, the log,
    // appended to logPath when given) and waits until its control socket
    // answers. False (and nothing left running) when it does not come up.
    bool Start(const std::vector<std::string>& args = {}, const std::string& logPath = {});
    // SIGTERM and wait; the daemon removes its drives and detaches first.
    // Returns the exit status (or -1 when it had to be killed).
    int Stop();
    // SIGKILL, as when the daemon is killed: it takes nothing down itself.
    void Kill();

    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// KESTRUNE_BIN_DIR, or the folder of the running test program.
std::string BuildBinDir();

} // namespace kestrune::testing
