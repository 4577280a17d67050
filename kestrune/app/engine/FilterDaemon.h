#pragma once
// The drive's file-system filter kestrunefsd as the headless engine uses it:
// found running (it answers the probe on the runtime folder's control
// socket), or started from the program's own folder to serve a backing
// folder at a mount point. Only a daemon this object started is ended again,
// by its process id, and only a mount it made is unmounted.
#include <chrono>
#include <string>
#include <sys/types.h>

namespace kestrune::engine {

class FilterDaemon {
public:
    FilterDaemon() = default;
    ~FilterDaemon() { Stop(); }
    FilterDaemon(const FilterDaemon&) = delete;
    FilterDaemon& operator=(const FilterDaemon&) = delete;

    // Makes sure a filter serves backing at mount. When a daemon already
    // answers the probe, mount must already be served (else an error: one
    // runtime folder has one daemon). Otherwise starts program (kestrunefsd
    // beside this program when empty) and waits up to timeout until it is
    // mounted and answers. False with error set on failure; nothing started
    // is left behind.
    bool Ensure(const std::string& backing, const std::string& mount, std::string* error,
                std::chrono::milliseconds timeout = std::chrono::seconds(20),
                const std::string& program = {});
    // Ends the daemon this object started (SIGTERM, SIGKILL after grace)
    // and unmounts its mount if it is still there. Does nothing otherwise.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string mount_;
};

} // namespace kestrune::engine
