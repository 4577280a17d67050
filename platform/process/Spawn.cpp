/*
 * Starts programs with fork and execve, then waits for them or ends them. Spawn finds the program,
 * builds the argument and environment arrays, and moves every stream source and the write end of a
 * close-on-exec report pipe to descriptor 4 or higher. It blocks all signals across the fork. In
 * the child, Child resets signals, places descriptors and execs; if any step fails it writes errno
 * into the pipe, and Spawn returns -1 with that errno. WaitFor polls for exit until a deadline,
 * End escalates from SIGTERM to SIGKILL, and RunProgram joins Spawn with pipes and poll to gather
 * output under a timeout.
 */
#include "platform/process/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrune::process {

namespace {

// The first descriptor the child does not keep.
constexpr int kFirstClosed = 3;

// A PATH= entry in env overrides the parent's PATH, and the last such entry wins; "/usr/bin:/bin"
// is used when neither exists. Returns the first candidate that is a regular file this process may
// execute, or "" when none is.
std::string Lookup(const std::string& name, const std::vector<std::string>& env) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (const std::string& e : env)
        if (e.rfind("PATH=", 0) == 0)
            dirs = e.substr(5);
    std::size_t start = 0;
    // Using <= lets a trailing colon yield a last empty entry, which means ".". For "a:" (size 2),
    // "a" is tried, then start 2 gives an end of 2 and ".", and start 3 ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Starts from a copy of this process's environment. Each "NAME=value" in extra replaces the first
// entry that starts with the same "NAME=", or else is appended, so the name comparison includes
// the "=".
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> vars;
    for (char** e = environ; e && *e; ++e)
        vars.emplace_back(*e);
    for (const std::string& s : extra) {
        const std::string name = s.substr(0, s.find('=') + 1);
        bool replaced = false;
        for (std::string& v : vars)
            if (v.compare(0, name.size(), name) == 0) {
                v = s;
                replaced = true;
                break;
            }
        if (!replaced)
            vars.push_back(s);
    }
    return vars;
}

// A descriptor of the parent's that the child takes as one standard
// descriptor; closed in the parent after the start when opened here.
struct Source {
    int fd = -1;
    // True when OpenSource opened the descriptor, so cleanup closes it; an Fd source stays the
    // caller's.
    bool owned = false;
};

// Inherit and SameAsStdout leave fd at -1, so the child keeps its inherited descriptor or copies 1
// later. Null opens /dev/null read-only for stdin and write-only otherwise. AppendFile creates
// with mode 0600. Everything opened here is close-on-exec, so only the child's dup2 copies survive
// the exec. A negative Fd fails with EBADF.
bool OpenSource(const Stream& s, int target, Source& out) {
    switch (s.kind) {
    case Stream::Kind::Inherit:
    case Stream::Kind::SameAsStdout:
        return true;
    case Stream::Kind::Null:
        out.fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        out.owned = true;
        return out.fd >= 0;
    case Stream::Kind::AppendFile:
        out.fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        out.owned = true;
        return out.fd >= 0;
    case Stream::Kind::Fd:
        if (s.fd < 0) {
            errno = EBADF;
            return false;
        }
        out.fd = s.fd;
        return true;
    }
    return true;
}

// A copy of fd at or above minimum (close-on-exec), so that the child's
// moves of descriptors 0 to 3 never overwrite it.
int Above(int fd, int minimum, bool& owned) {
    // F_DUPFD_CLOEXEC returns the lowest free descriptor at or above minimum. The original stays
    // open, and owned tells the caller to close the copy; on failure the result is -1 and owned is
    // false.
    if (fd < 0 || fd >= minimum)
        return fd;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, minimum);
    owned = copy >= 0;
    return copy;
}

// The child between fork and exec: only calls that are safe after a fork of
// a process with threads.
[[noreturn]] void Child(const char* path, char* const* argv, char* const* envp,
                        const int (&sources)[3], bool errToOut, int keepFd, bool newSession,
                        int deathSignal, pid_t parent, int reportFd) {
    // Handlers inherited from the parent are set back to the default; SIGKILL and SIGSTOP are
    // skipped because they cannot be changed.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dfl, nullptr);
    int error = 0;
    // If the parent exited before prctl took effect, getppid no longer matches the pid recorded
    // before the fork, and the death signal would never come, so ESRCH is reported and the exec is
    // skipped.
    if (deathSignal != 0 && (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || ::getppid() != parent))
        error = ESRCH;
    if (error == 0 && newSession && ::setsid() < 0)
        error = errno;
    // A source of -1 keeps the inherited descriptor. With errToOut, 2 copies the new 1, which
    // target 1 has already set. Every source sits at 4 or above, so filling 0 to 2 never
    // overwrites a source still needed.
    for (int target = 0; error == 0 && target < 3; ++target) {
        const int from = (target == 2 && errToOut) ? 1 : sources[target];
        if (from >= 0 && ::dup2(from, target) < 0)
            error = errno;
    }
    int firstClosed = kFirstClosed;
    // Spawn refuses keepFd below 3, so it always ends up as descriptor 3. If it is already 3, only
    // its close-on-exec flag is cleared; otherwise dup2 makes a copy without that flag. Either
    // way, descriptors from 4 on close.
    if (error == 0 && keepFd >= 0) {
        if (keepFd == kFirstClosed) {
            const int flags = ::fcntl(keepFd, F_GETFD);
            if (flags < 0 || ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC) < 0)
                error = errno;
        } else if (::dup2(keepFd, kFirstClosed) < 0) {
            error = errno;
        }
        firstClosed = kFirstClosed + 1;
    }
    // Every other descriptor closes at exec; the report pipe stays usable
    // until then.
    if (error == 0 && ::close_range(firstClosed, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = firstClosed; fd < 65536; ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Clears the full mask Spawn set before the fork, so the program starts with no blocked
    // signals.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (error == 0) {
        ::execve(path, argv, envp);
        error = errno;
    }
    // Reached only after a failure: errno goes to the parent, retrying on EINTR, and _exit skips
    // the atexit handlers and stdio state copied from the parent.
    while (::write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

} // namespace

// Returns the child's pid, or -1 with errno set. keepFd 0 to 2 would clash with the standard
// targets and gives EINVAL. A name without "/" is searched for only when searchPath is set.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty() || argv[0].empty() || (options.keepFd >= 0 && options.keepFd < 3)) {
        errno = EINVAL;
        return -1;
    }
    std::string path = argv[0];
    if (options.searchPath && path.find('/') == std::string::npos) {
        path = Lookup(path, options.env);
        if (path.empty()) {
            errno = ENOENT;
            return -1;
        }
    }
    // The strings are copied so data() gives the mutable char* that execve takes; the arrays end
    // with nullptr.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> vars;
    std::vector<char*> envp;
    if (!options.env.empty()) {
        vars = MergedEnvironment(options.env);
        for (std::string& v : vars)
            envp.push_back(v.data());
        envp.push_back(nullptr);
    }
    // With no extra variables, the parent's environ is passed as it is.
    char* const* envArray = options.env.empty() ? environ : envp.data();

    const Stream* streams[3] = {&options.in, &options.out, &options.err};
    Source sources[3];
    int fds[3] = {-1, -1, -1};
    bool extra[3] = {false, false, false};
    int reportFds[2] = {-1, -1};
    bool reportCopy = false;
    int keepFd = options.keepFd;
    // Closes the moved copies, the sources opened here and any open report ends, and restores
    // errno so the caller sees the error that caused the failure.
    auto cleanup = [&] {
        const int saved = errno;
        for (int i = 0; i < 3; ++i) {
            if (extra[i])
                ::close(fds[i]);
            if (sources[i].owned && sources[i].fd >= 0)
                ::close(sources[i].fd);
        }
        for (int fd : reportFds)
            if (fd >= 0)
                ::close(fd);
        errno = saved;
    };
    for (int i = 0; i < 3; ++i) {
        if (!OpenSource(*streams[i], i, sources[i])) {
            cleanup();
            return -1;
        }
        fds[i] = sources[i].fd;
        // A source below 4 that is not its own target moves up, out of the
        // way of the child's moves.
        if (fds[i] >= 0 && fds[i] != i) {
            fds[i] = Above(fds[i], kFirstClosed + 1, extra[i]);
            if (fds[i] < 0) {
                cleanup();
                return -1;
            }
        }
    }
    if (::pipe2(reportFds, O_CLOEXEC) != 0) {
        reportFds[0] = reportFds[1] = -1;
        cleanup();
        return -1;
    }
    // The write end is moved above 3 for the same reason. When it is copied, the original is
    // closed and replaced, so cleanup closes the copy.
    const int reportWrite = Above(reportFds[1], kFirstClosed + 1, reportCopy);
    if (reportWrite < 0) {
        cleanup();
        return -1;
    }
    if (reportCopy) {
        ::close(reportFds[1]);
        reportFds[1] = reportWrite;
    }
    const bool errToOut = options.err.kind == Stream::Kind::SameAsStdout;

    // No handler of this process may run in the child before it reset them.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    // Recorded before the fork for the child's getppid check.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        Child(path.c_str(), argp.data(), envArray, fds, errToOut, keepFd, options.newSession,
              options.parentDeathSignal, parent, reportWrite);
    // Saved before pthread_sigmask and close can change errno.
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(reportFds[1]);
    reportFds[1] = -1;
    if (pid < 0) {
        cleanup();
        errno = forkError;
        return -1;
    }
    // The report pipe closes at exec; a number in it is why exec failed.
    int childError = 0;
    ssize_t n;
    // Gives 0 at end-of-file after a good exec, or sizeof(int) when the child wrote its errno.
    while ((n = ::read(reportFds[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    cleanup();
    // The failed child has already called _exit(127); WaitFor reaps it, for at most 10 s, before
    // errno is set to the child's error.
    if (n == static_cast<ssize_t>(sizeof childError)) {
        WaitFor(pid, std::chrono::seconds(10));
        errno = childError;
        return -1;
    }
    return pid;
}

// Checks waitpid without blocking every 5 ms until the child is reaped or the deadline passes, so
// a zero timeout checks once. status stays -1 unless reaped. The result is false only on timeout.
bool WaitFor(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    if (status)
        *status = -1;
    if (pid <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &st, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (r == pid) {
            if (status)
                *status = st;
            return true;
        }
        if (r < 0)
            return true; // not (or no longer) a child of this process
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Sends SIGTERM and waits for grace; if the child is still running, it sends SIGKILL and waits up
// to 10 s more. True only when the child exited within the grace.
bool End(pid_t pid, std::chrono::milliseconds grace, int* status) {
    if (pid <= 0)
        return true;
    ::kill(pid, SIGTERM);
    if (WaitFor(pid, grace, status))
        return true;
    ::kill(pid, SIGKILL);
    WaitFor(pid, std::chrono::seconds(10), status);
    return false;
}

// A detached thread blocks in waitpid so the finished child does not stay a zombie, and its status
// is thrown away. A later WaitFor on the same pid may find it already reaped and return true with
// status -1.
void ReapInBackground(pid_t pid) {
    if (pid <= 0)
        return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int ExitCode(int status) {
    // A status of -1 (not reaped) or a death by signal gives -1; otherwise the exit status is 0 to
    // 255.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// stdout gets a pipe when captureOut or errToOut is set. stderr gets its own pipe only with
// captureErr and without errToOut; with errToOut it follows stdout into result.out. A stream that
// is not captured keeps the setting in options.spawn.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
    RunResult result;
    SpawnOptions spawn = options.spawn;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {outPipe, errPipe})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) {
                    ::close(p[i]);
                    p[i] = -1;
                }
    };
    if ((options.captureOut || options.errToOut) && ::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    if (options.captureErr && !options.errToOut && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = errno;
        closeAll();
        return result;
    }
    if (outPipe[1] >= 0) {
        spawn.out = Stream::ToFd(outPipe[1]);
        if (options.errToOut)
            spawn.err = Stream::SameAsStdout();
    }
    if (errPipe[1] >= 0)
        spawn.err = Stream::ToFd(errPipe[1]);
    const pid_t pid = Spawn(argv, spawn);
    if (pid < 0) {
        result.error = errno;
        closeAll();
        return result;
    }
    // The parent closes its write ends so each read end reaches end-of-file once the child closes
    // its copies; left open, they would keep the loop waiting until the timeout.
    result.started = true;
    for (int* p : {outPipe, errPipe})
        if (p[1] >= 0) {
            ::close(p[1]);
            p[1] = -1;
        }
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Milliseconds to the deadline plus one, so poll does not wake just before it; 0 once it has
    // passed. With 2.4 ms left, the cast gives 2 and the result is 3.
    auto left = [&] {
        const auto now = std::chrono::steady_clock::now();
        return now >= deadline
                   ? 0
                   : static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)
                             .count()) +
                         1;
    };
    // Reads up to 4096 bytes from each ready pipe until both are closed. End-of-file, or a read
    // error other than EINTR, closes that pipe.
    while (outPipe[0] >= 0 || errPipe[0] >= 0) {
        pollfd fds[2];
        nfds_t count = 0;
        if (outPipe[0] >= 0)
            fds[count++] = {outPipe[0], POLLIN, 0};
        if (errPipe[0] >= 0)
            fds[count++] = {errPipe[0], POLLIN, 0};
        const int ready = ::poll(fds, count, left());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // timed out (or poll failed): the process is ended below
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            const bool isOut = fds[i].fd == outPipe[0];
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (isOut ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                int* p = isOut ? outPipe : errPipe;
                ::close(p[0]);
                p[0] = -1;
            }
        }
    }
    closeAll();
    int status = -1;
    // Any time left goes to WaitFor, or a single check when none is left. A child still running is
    // killed and reaped, and timedOut is set with exitCode left unset.
    if (!WaitFor(pid, std::chrono::milliseconds(left()), &status)) {
        result.timedOut = true;
        ::kill(pid, SIGKILL);
        WaitFor(pid, std::chrono::seconds(10), &status);
        return result;
    }
    result.exitCode = ExitCode(status);
    return result;
}

} // namespace kestrune::process
