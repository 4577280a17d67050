#pragma once
// The processes kestrunefd runs (fuse2fs, kestrunefsd): started from the
// daemon's one thread, ended with it (parent-death signal), reaped and ended
// only by their own process id.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::filedisk {

// Starts argv[0] (an absolute path) with the arguments; no shell. keepFd, when
// not -1, stays open in the child (the image lock lives as long as fuse2fs).
// The child gets SIGTERM when the daemon ends. -1 with errno on failure.
pid_t StartChild(const std::vector<std::string>& argv, int keepFd = -1);

// True once pid has ended (and is reaped).
bool ChildEnded(pid_t pid);

// Waits up to timeout for pid to end; true when it did.
bool WaitChild(pid_t pid, std::chrono::milliseconds timeout);

// Ends pid: waits up to grace, then SIGTERM and another grace, then SIGKILL.
void EndChild(pid_t pid, std::chrono::milliseconds grace);

} // namespace kestrune::filedisk
