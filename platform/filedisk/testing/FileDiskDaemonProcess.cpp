/*
 * Runs kestrunefd from BuildBinDir as a child and treats it as up once its control socket accepts
 * a connection. It is ended with process::End, or with SIGKILL in Kill. pid_ is -1 whenever no
 * child is tracked, so Stop and Kill do nothing after the child has been ended or has failed.
 */
#include "platform/filedisk/testing/FileDiskDaemonProcess.h"

#include "platform/filedisk/FileDiskControl.h"
#include "platform/fsd/FsdSocket.h"
#include "platform/paths/ProgramPath.h"
#include "platform/process/Spawn.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace kestrune::testing {

std::string BuildBinDir() {
    // An empty KESTRUNE_BIN_DIR counts as unset.
    if (const char* dir = std::getenv("KESTRUNE_BIN_DIR"); dir != nullptr && *dir != '\0')
        return dir;
    return paths::ProgramDir();
}

bool FileDiskDaemonProcess::Start(const std::vector<std::string>& args,
                                  const std::string& logPath) {
    std::vector<std::string> argv{BuildBinDir() + "/kestrunefd"};
    argv.insert(argv.end(), args.begin(), args.end());
    process::SpawnOptions options;
    if (!logPath.empty())
        options.err = process::Stream::AppendTo(logPath);
    pid_ = process::Spawn(argv, options);
    if (pid_ < 0)
        return false;
    // Polls every 10 ms for up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = FsdConnect(FileDiskControlPath());
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // A zero timeout only checks whether the child has already exited. If it has, the daemon
        // died while starting and there is nothing left to stop.
        if (process::WaitFor(pid_, std::chrono::milliseconds(0))) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is ended, so a false return leaves nothing running.
    Stop();
    return false;
}

void FileDiskDaemonProcess::Kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    process::WaitFor(pid_, std::chrono::seconds(30));
    pid_ = -1;
}

int FileDiskDaemonProcess::Stop() {
    if (pid_ <= 0)
        return -1;
    int status = -1;
    // Allows up to 90 s for the daemon to take its drives down. Returns -1 when End reports that
    // it did not end in time.
    const bool ended = process::End(pid_, std::chrono::seconds(90), &status);
    pid_ = -1;
    return ended ? process::ExitCode(status) : -1;
}

} // namespace kestrune::testing
