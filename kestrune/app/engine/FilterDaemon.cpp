#include "kestrune/app/engine/FilterDaemon.h"

#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/process/Spawn.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

bool Reaped(pid_t pid) {
    return process::WaitFor(pid, std::chrono::milliseconds(0));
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
    process::RunOptions options;
    options.timeout = std::chrono::seconds(30);
    process::RunProgram({"/bin/fusermount3", "-u", "-z", mountPoint}, options);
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
    pid_ = process::Spawn({exe, "--backing", backing, "--mount", mount, "-f"});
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
        process::End(pid_, grace);
        pid_ = -1;
    }
    if (!mount_.empty()) {
        UnmountFuse(mount_);
        mount_.clear();
    }
}

} // namespace kestrune::engine
