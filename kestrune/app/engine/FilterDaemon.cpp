#include "kestrune/app/engine/FilterDaemon.h"

#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrune::engine {

namespace {

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : p;
}

// Mount points in /proc/self/mounts escape blanks and a few others as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

pid_t SpawnArgs(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

bool Reaped(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

std::string ProgramDir() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

bool IsMountPoint(const std::string& path) {
    const std::string want = RealPath(path);
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point;
        fields >> device >> point;
        if (Unescape(point) == want)
            return true;
    }
    return false;
}

void UnmountFuse(const std::string& mountPoint) {
    if (!IsMountPoint(mountPoint))
        return;
    const pid_t pid = SpawnArgs({"/bin/fusermount3", "-u", "-z", mountPoint});
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool FilterDaemon::Ensure(const std::string& backing, const std::string& mount, std::string* error,
                          std::chrono::milliseconds timeout, const std::string& program) {
    const std::string socket = FsdControlSocketPath();
    if (FsdProbe(socket)) {
        if (IsMountPoint(mount))
            return true;
        *error = "kestrunefsd already runs for another mount point";
        return false;
    }
    const std::string exe = program.empty() ? ProgramDir() + "/kestrunefsd" : program;
    pid_ = SpawnArgs({exe, "--backing", backing, "--mount", mount, "-f"});
    if (pid_ <= 0) {
        pid_ = -1;
        *error = "cannot start " + exe;
        return false;
    }
    mount_ = mount;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!(IsMountPoint(mount) && FsdProbe(socket))) {
        if (Reaped(pid_)) {
            pid_ = -1;
            mount_.clear();
            *error = "kestrunefsd ended before it served " + mount;
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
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
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        bool ended = false;
        while (!(ended = Reaped(pid_)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!ended) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    if (!mount_.empty()) {
        UnmountFuse(mount_);
        mount_.clear();
    }
}

} // namespace kestrune::engine
