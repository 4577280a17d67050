/*
 * Starts, polls and ends the daemon's child processes. StartChild forks and execs a program that
 * is tied to the parent's life, and can keep one descriptor open. ChildEnded reaps without
 * blocking, WaitChild polls it until a deadline, and EndChild escalates from waiting to SIGTERM
 * and then SIGKILL.
 */
#include "platform/filedisk/daemon/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrune::filedisk {

pid_t StartChild(const std::vector<std::string>& argv, int keepFd) {
    // argv is built before fork because the child may make only async-signal-safe calls, and
    // allocation is not one of them.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    // The parent gets the child's pid, or -1 when fork fails.
    if (pid != 0)
        return pid;
    // Child: only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, no death signal would come, so the child quits
    // at once.
    if (::getppid() != parent)
        ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (keepFd >= 0) {
        const int flags = ::fcntl(keepFd, F_GETFD);
        if (flags >= 0)
            ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
}

bool ChildEnded(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // ECHILD also counts as ended: the pid was already reaped or is not a child.
    return r == pid || (r < 0 && errno == ECHILD);
}

bool WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ChildEnded(pid))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Polling at 5 ms keeps the wait responsive without blocking in waitpid, which would
        // ignore the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void EndChild(pid_t pid, std::chrono::milliseconds grace) {
    if (pid <= 0 || WaitChild(pid, grace))
        return;
    ::kill(pid, SIGTERM);
    if (WaitChild(pid, grace))
        return;
    ::kill(pid, SIGKILL);
    // After SIGKILL, the child is waited for up to 10 s so that it is reaped.
    WaitChild(pid, std::chrono::seconds(10));
}

} // namespace kestrune::filedisk
