/*
 * Gives a daemon its service name through an open-file-description write lock on the name's pid
 * file, and publishes its state in the status file. ClaimName opens and locks the file, then
 * writes the process id. fd_ keeps the locked descriptor, so Claimed and the Report calls depend
 * on an earlier successful claim. The lock lasts until the destructor closes fd_ or the process
 * ends. ClaimNameOrSay wraps ClaimName for a daemon's start and turns each outcome into a message
 * on the error output.
 */
#include "platform/services/ServiceDaemon.h"

#include "platform/paths/Locations.h"
#include "platform/services/ServiceFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrune::services {

// Closing the descriptor is what lets go of the lock; an object that never claimed has fd_ at -1
// and closes nothing.
ServiceDaemon::~ServiceDaemon() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ServiceDaemon::ClaimNameOrSay(const char* program) {
    std::string error;
    pid_t holder = 0;
    switch (ClaimName(&error, &holder)) {
    case Claim::Claimed:
        return true;
    case Claim::AlreadyRunning:
        std::fprintf(stderr, "%s: already running (process %d)\n", program, int(holder));
        return false;
    case Claim::Failed:
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return false;
    }
    // Not reached for the three enumerators; it keeps a return value for any other value of Claim.
    return false;
}

ServiceDaemon::Claim ServiceDaemon::ClaimName(std::string* error, pid_t* holder) {
    // A repeated claim on the same object succeeds at once without touching the file, so the pid
    // is not rewritten.
    if (fd_ >= 0)
        return Claim::Claimed;
    if (!IsValidServiceName(name_)) {
        *error = "not a service name: " + name_;
        return Claim::Failed;
    }
    // The runtime folder may not exist on a first start; mode 0700 keeps it to its owner.
    if (!paths::EnsureDir(paths::RuntimeDir(), 0700)) {
        *error = "cannot make the runtime folder: " + std::string(std::strerror(errno));
        return Claim::Failed;
    }
    const std::string path = ServicePidPath(name_);
    // O_NOFOLLOW refuses a symbolic link in the file's place. O_CREAT makes the file on the first
    // claim, and any old content stays until UpdatePid truncates it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return Claim::Failed;
    }
    // A zero l_start and l_len lock the whole file, however long it grows.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // F_OFD_SETLK does not wait: a lock held elsewhere fails at once with EAGAIN or EACCES. The
    // lock belongs to the open file description, so a second ServiceDaemon in this same process is
    // refused too.
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int err = errno;
        ::close(fd);
        // The holder's pid is read back from the file. It is 0 when the holder has not written it
        // yet or has let go in between.
        if (err == EAGAIN || err == EACCES) {
            if (holder != nullptr)
                *holder = ServiceLockHolder(name_).value_or(0);
            return Claim::AlreadyRunning;
        }
        *error = "cannot lock " + path + ": " + std::strerror(err);
        return Claim::Failed;
    }
    // fd_ must be set before UpdatePid, which writes nothing without it.
    fd_ = fd;
    // On a failed write the claim is undone, so no lock stays held over a file without this pid.
    if (!UpdatePid()) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return Claim::Failed;
    }
    return Claim::Claimed;
}

bool ServiceDaemon::UpdatePid() {
    if (fd_ < 0)
        return false;
    // Example: pid 4321 becomes the five bytes "4321\n".
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first drops a longer id left by an earlier holder. pwrite at offset 0 does not
    // depend on the file position.
    return ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
}

bool ServiceDaemon::Report(const ServiceStatus& status) {
    // Only the lock holder writes the status file, so an instance that lost the claim cannot
    // overwrite the running one's state.
    return fd_ >= 0 && WriteServiceStatusFile(name_, status);
}

bool ServiceDaemon::ReportStartPending(DWORD waitHintMs, DWORD checkPoint) {
    ServiceStatus s;
    // Fields not set keep the ServiceStatus defaults of zero.
    s.CurrentState = SERVICE_START_PENDING;
    s.WaitHint = waitHintMs;
    s.CheckPoint = checkPoint;
    return Report(s);
}

bool ServiceDaemon::ReportRunning() {
    ServiceStatus s;
    s.CurrentState = SERVICE_RUNNING;
    return Report(s);
}

bool ServiceDaemon::ReportStopped(DWORD exitCode) {
    ServiceStatus s;
    s.CurrentState = SERVICE_STOPPED;
    s.Win32ExitCode = exitCode;
    return Report(s);
}

} // namespace kestrune::services
