#include "platform/filedisk/testing/FileDiskDaemonProcess.h"

#include "platform/filedisk/FileDiskControl.h"
#include "platform/fsd/FsdSocket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kestrune::testing {

namespace {

bool Reaped(pid_t pid, int& status) {
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

} // namespace

std::string BuildBinDir() {
    if (const char* dir = std::getenv("KESTRUNE_BIN_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

bool FileDiskDaemonProcess::Start() {
    std::string exe = BuildBinDir() + "/kestrunefd";
    std::vector<char*> argv = {exe.data(), nullptr};
    if (::posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = FsdConnect(FileDiskControlPath());
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        int status = 0;
        if (Reaped(pid_, status)) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    return false;
}

int FileDiskDaemonProcess::Stop() {
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool ended = false;
    while (!(ended = Reaped(pid_, status)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kestrune::testing
