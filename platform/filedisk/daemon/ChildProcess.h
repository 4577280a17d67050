#pragma once
// The processes kestrunefd runs (fuse2fs, kestrune-loopmount, kestrunefsd):
// started from the daemon's one thread, they get SIGTERM when it ends.
#include "platform/process/Spawn.h"

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::filedisk {

// keepFd, when not -1, stays open in the child as descriptor 3 (the image
// lock lives as long as the process that serves the image).
inline pid_t StartChild(const std::vector<std::string>& argv, int keepFd = -1,
                        process::SpawnOptions options = {}) {
    options.keepFd = keepFd;
    options.parentDeathSignal = SIGTERM;
    return process::Spawn(argv, options);
}

inline bool ChildEnded(pid_t pid) {
    return process::WaitFor(pid, std::chrono::milliseconds(0));
}

// Ends pid: waits up to grace for it to end, then SIGTERM and another
// grace, then SIGKILL.
inline void EndChild(pid_t pid, std::chrono::milliseconds grace) {
    if (pid > 0 && !process::WaitFor(pid, grace))
        process::End(pid, grace);
}

// Waits until ready() holds; false when child ends first or timeout passes.
template <typename Ready>
bool WaitUntil(Ready ready, pid_t child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (ChildEnded(child) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kestrune::filedisk
