#pragma once
// Starting other programs: an argument vector, never a shell. The child gets
// only its three standard descriptors (and one kept descriptor when asked),
// default signal dispositions and an empty signal mask. Every wait here has
// a bound, and processes are ended only by their own id.
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::process {

// Where one standard descriptor of the child comes from or goes.
struct Stream {
    enum class Kind { Inherit, Null, Fd, AppendFile, SameAsStdout };
    Kind kind = Kind::Inherit;
    int fd = -1;      // Kind::Fd
    std::string path; // Kind::AppendFile (created with mode 0600)

    static Stream Inherit() { return {}; }
    static Stream Null() { return {Kind::Null, -1, {}}; }
    static Stream ToFd(int fd) { return {Kind::Fd, fd, {}}; }
    static Stream AppendTo(std::string path) { return {Kind::AppendFile, -1, std::move(path)}; }
    // For the error output only: where the standard output goes.
    static Stream SameAsStdout() { return {Kind::SameAsStdout, -1, {}}; }
};

struct SpawnOptions {
    // Look argv[0] up in PATH when it holds no "/" (else it is the path).
    bool searchPath = false;
    // "NAME=value" entries set over (or added to) this process's environment.
    std::vector<std::string> env;
    Stream in, out, err;
    // A descriptor (3 or above) that stays open in the child, as descriptor 3.
    int keepFd = -1;
    // The child leads a session of its own (it outlives this one's terminal).
    bool newSession = false;
    // A signal the child gets when the thread that started it ends (0: none).
    int parentDeathSignal = 0;
};

// Starts argv[0] with argv. The pid, or -1 with errno set, also when the
// program could not be run (not found, not executable).
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Waits up to timeout for pid to end. True once it ended; status (when
// given) is then its wait status, or -1 when it was no child to reap.
bool WaitFor(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr);

// Ends pid: SIGTERM, then SIGKILL after grace; reaped either way. True when
// it ended on SIGTERM. status as in WaitFor.
bool End(pid_t pid, std::chrono::milliseconds grace, int* status = nullptr);

// Reaps pid on a thread of its own, for programs nobody waits for.
void ReapInBackground(pid_t pid);

// The exit code of a wait status; -1 when the process ended on a signal.
int ExitCode(int status);

struct RunOptions {
    SpawnOptions spawn;
    bool captureOut = false;
    bool captureErr = false;
    bool errToOut = false; // the error output joins the captured output
    // Ended (SIGKILL) when it runs longer.
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

struct RunResult {
    int exitCode = -1; // -1: not started, ended on a signal, or timed out
    bool started = false;
    bool timedOut = false;
    int error = 0; // errno when it was not started
    std::string out, err;
};

// Runs argv to its end (at most options.timeout), with what it printed.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

} // namespace kestrune::process
