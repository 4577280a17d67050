#pragma once
// The service side of a driver service: a daemon claims its service name at
// start (the lock on <name>.pid, with its process id written into it) and
// reports its state in <name>.status as it starts, runs and ends. The lock
// is the daemon's for as long as the object lives (or the process ends).
#include "platform/services/ServiceTypes.h"

#include <string>
#include <sys/types.h>

namespace kestrune::services {

class ServiceDaemon {
public:
    enum class Claim { Claimed, AlreadyRunning, Failed };

    explicit ServiceDaemon(std::string name) : name_(std::move(name)) {}
    ~ServiceDaemon();
    ServiceDaemon(const ServiceDaemon&) = delete;
    ServiceDaemon& operator=(const ServiceDaemon&) = delete;

    // Takes the lock. AlreadyRunning (holder's pid in *holder when given)
    // when another process holds it; Failed with *error for anything else.
    Claim ClaimName(std::string* error, pid_t* holder = nullptr);
    // ClaimName for a daemon's start: true when claimed; otherwise false,
    // with the reason said on the error output after "program: ".
    bool ClaimNameOrSay(const char* program);
    bool Claimed() const { return fd_ >= 0; }
    // Writes this process's id again (after a fork that keeps the lock).
    bool UpdatePid();

    // Only a claimed daemon reports; false otherwise.
    bool ReportStartPending(DWORD waitHintMs, DWORD checkPoint);
    bool ReportRunning();
    bool ReportStopped(DWORD exitCode);

private:
    bool Report(const ServiceStatus& status);

    std::string name_;
    int fd_ = -1;
};

} // namespace kestrune::services
