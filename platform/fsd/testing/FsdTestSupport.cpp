#include "platform/fsd/testing/FsdTestSupport.h"

#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/paths/testing/TempRoot.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrune::fsd::testing {

namespace {

// Waits for pid to end; its wait status, or -1 after the deadline.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return status;
        }
        if (r < 0 && errno != EINTR) {
            return 0;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::string BinDir() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        vars[s.substr(0, s.find('='))] = s;
    }
    for (const std::string& s : env) {
        vars[s.substr(0, s.find('='))] = s;
    }
    std::vector<std::string> envStrings;
    for (auto& [k, v] : vars) {
        envStrings.push_back(v);
    }
    std::vector<char*> envp, args;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) {
        args.push_back(s.data());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) {
        return -1;
    }
    return pid;
}

int RunShell(const std::string& command, std::chrono::milliseconds timeout) {
    ShellJob job(command);
    return job.Wait(timeout);
}

ShellJob::ShellJob(const std::string& command) {
    pid_ = Spawn({"/bin/sh", "-c", command});
}

ShellJob::~ShellJob() {
    if (pid_ > 0 && status_ == -1) {
        EndProcess(pid_, std::chrono::milliseconds(0));
    }
}

bool ShellJob::Running() {
    if (pid_ <= 0 || status_ != -1) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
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
    int status = WaitFor(pid_, timeout);
    if (status == -1) {
        EndProcess(pid_, std::chrono::milliseconds(0));
        status_ = -2;
        return -1;
    }
    status_ = ExitCode(status);
    return status_;
}

void EndProcess(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    if (WaitFor(pid, grace) == -1) {
        ::kill(pid, SIGKILL);
        WaitFor(pid, std::chrono::seconds(10));
    }
}

bool IsMounted(const std::string& mountPoint) {
    std::ifstream in("/proc/self/mounts");
    std::string dev, mnt;
    std::string rest;
    while (in >> dev >> mnt && std::getline(in, rest)) {
        if (mnt == mountPoint) {
            return true;
        }
    }
    return false;
}

void Unmount(const std::string& mountPoint) {
    if (IsMounted(mountPoint)) {
        if (::umount2(mountPoint.c_str(), MNT_DETACH) != 0) {
            RunShell("fusermount3 -u -z '" + mountPoint + "'", std::chrono::seconds(10));
        }
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool FsdDaemonProcess::Start(const std::string& backing, const std::string& mount,
                             const std::string& root, std::string* error) {
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    mount_ = mount;
    pid_ = Spawn({BinDir() + "/kestrunefsd", "--backing", backing, "--mount", mount, "-f"},
                 {"KESTRUNE_ROOT=" + root});
    if (pid_ <= 0) {
        *error = "cannot start kestrunefsd";
        return false;
    }
    const std::string socket = FsdControlSocketPath();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(IsMounted(mount) && FsdProbe(socket))) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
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
        EndProcess(pid_);
        pid_ = -1;
    }
    if (!mount_.empty()) {
        Unmount(mount_);
    }
}

} // namespace kestrune::fsd::testing
