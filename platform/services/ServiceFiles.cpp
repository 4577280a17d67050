/*
 * Implements the files through which a service and its manager meet. It checks a name before
 * putting it into a path, keeps the pid file whose lock tells whether the service runs, and
 * handles the one-line status file. FormatServiceStatus and ParseServiceStatus undo each other for
 * the four states. WriteServiceStatusFile replaces the file by a rename, so readers see a whole
 * line, and ReadServiceStatusFile parses only the first line. ServiceLockHolder asks about the
 * lock without taking it.
 */
#include "platform/services/ServiceFiles.h"

#include "platform/paths/Locations.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kestrune::services {

bool IsValidServiceName(const std::string& name) {
    // The name becomes both a file stem and a registry key name, so "." and ".." are refused along
    // with separators.
    if (name.empty() || name.size() > 256 || name == "." || name == "..")
        return false;
    for (unsigned char c : name) {
        // Bytes are compared unsigned, so bytes above 0x7F pass. The test c <= 0x20 covers the
        // blank and every control character but DEL, which is checked on its own.
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

std::string ServicePidPath(const std::string& name) {
    return paths::RuntimeDir() + "/" + name + ".pid";
}

std::string ServiceStatusPath(const std::string& name) {
    return paths::RuntimeDir() + "/" + name + ".status";
}

std::optional<pid_t> ServiceLockHolder(const std::string& name) {
    // Read access is enough, because F_OFD_GETLK only asks. A missing file means the name was
    // never claimed.
    const int fd = ::open(ServicePidPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    // Open-file-description locks: asking does not disturb a lock this
    // process holds through another descriptor.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    std::optional<pid_t> holder;
    // F_OFD_GETLK sets l_type to F_UNLCK when the asked-for write lock could be set, that is, when
    // nobody holds it.
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
        char buf[32] = {};
        // One byte is held back, so buf stays NUL-terminated for strtol.
        const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
        // A held lock over an empty or unreadable file still gives a value, pid 0. Callers can
        // therefore tell running from not running even without an id.
        holder = pid > 0 ? static_cast<pid_t>(pid) : pid_t{0};
    }
    ::close(fd);
    return holder;
}

std::string FormatServiceStatus(const ServiceStatus& s) {
    switch (s.CurrentState) {
    case SERVICE_START_PENDING:
        return "START_PENDING " + std::to_string(s.WaitHint) + " " + std::to_string(s.CheckPoint);
    case SERVICE_RUNNING:
        return "RUNNING";
    case SERVICE_STOP_PENDING:
        return "STOP_PENDING";
    default:
        // SERVICE_STOPPED and any state outside the four are written here, so an unknown state is
        // written as STOPPED.
        return "STOPPED " + std::to_string(s.Win32ExitCode);
    }
}

std::optional<ServiceStatus> ParseServiceStatus(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    // An empty or blank line has no word and is refused.
    if (!(in >> word))
        return std::nullopt;
    ServiceStatus s;
    unsigned long a = 0, b = 0;
    if (word == "START_PENDING") {
        // Values are read as unsigned long and checked against 32 bits before narrowing, so
        // "START_PENDING 4294967296 0" is refused rather than wrapped. A missing second number
        // also fails here.
        if (!(in >> a >> b) || a > 0xFFFFFFFFul || b > 0xFFFFFFFFul)
            return std::nullopt;
        s.CurrentState = SERVICE_START_PENDING;
        s.WaitHint = static_cast<DWORD>(a);
        s.CheckPoint = static_cast<DWORD>(b);
    } else if (word == "RUNNING") {
        s.CurrentState = SERVICE_RUNNING;
    } else if (word == "STOP_PENDING") {
        s.CurrentState = SERVICE_STOP_PENDING;
    } else if (word == "STOPPED") {
        if (!(in >> a) || a > 0xFFFFFFFFul)
            return std::nullopt;
        s.CurrentState = SERVICE_STOPPED;
        s.Win32ExitCode = static_cast<DWORD>(a);
    } else {
        return std::nullopt;
    }
    std::string rest;
    // Any trailing word makes the line invalid, for example "RUNNING x".
    if (in >> rest)
        return std::nullopt;
    return s;
}

std::optional<ServiceStatus> ReadServiceStatusFile(const std::string& name) {
    std::ifstream in(ServiceStatusPath(name));
    std::string line;
    // A missing file and an empty file both give nullopt; any second line is ignored.
    if (!std::getline(in, line))
        return std::nullopt;
    return ParseServiceStatus(line);
}

bool WriteServiceStatusFile(const std::string& name, const ServiceStatus& status) {
    if (!paths::EnsureDir(paths::RuntimeDir(), 0700))
        return false;
    const std::string path = ServiceStatusPath(name);
    // The pid in the temporary name keeps two writing processes apart. The temporary file sits in
    // the same folder, so the rename replaces the old file in one step.
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    const std::string line = FormatServiceStatus(status) + "\n";
    // A short write counts as a failure: nothing is renamed, and the temporary file is removed.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace kestrune::services
