/*
 * Shows a crash message by running an external helper program, and writes it to standard error
 * instead when no helper is ready or the helper cannot be started. PrepareCrashBox must run first:
 * it checks the helper and copies its path into a static buffer. ShowCrashBox then builds the
 * arguments from static storage, forks with a raw clone, execs the helper and waits for it to
 * exit.
 */
#include "platform/crashdump/CrashBox.h"

#include "platform/crashdump/SignalSafe.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::crashdump {

namespace {

char g_helper[4096];
bool g_haveHelper = false;
char g_flags[16];

void WriteToStderr(const char* text, const char* caption) {
    WriteText(STDERR_FILENO, caption);
    WriteText(STDERR_FILENO, "\n");
    WriteText(STDERR_FILENO, text);
    WriteText(STDERR_FILENO, "\n");
}

} // namespace

// Succeeds only for a non-null path that is executable and fits in g_helper. Otherwise
// ShowCrashBox falls back to stderr.
bool PrepareCrashBox(const char* helperPath) {
    g_haveHelper = helperPath != nullptr && access(helperPath, X_OK) == 0 &&
                   CopyText(g_helper, sizeof g_helper, helperPath);
    return g_haveHelper;
}

void ShowCrashBox(const char* text, const char* caption, UINT flags) {
    if (!g_haveHelper) {
        WriteToStderr(text, caption);
        return;
    }
    // The flags are written into the static g_flags buffer, so building the arguments needs no
    // allocation.
    FixedText flagText(g_flags, sizeof g_flags);
    flagText.AppendUnsigned(flags);
    char* argv[] = {g_helper,
                    const_cast<char*>("--flags"),
                    g_flags,
                    const_cast<char*>(caption),
                    const_cast<char*>(text),
                    nullptr};
    // A raw fork: the C library's fork runs at-fork handlers and takes the
    // allocator's locks, which a crashed thread may already hold.
    const long pid = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
        execve(g_helper, argv, environ);
        // Exit code 127 marks a failed exec, which the parent turns into the stderr fallback.
        _exit(127);
    }
    if (pid < 0) {
        WriteToStderr(text, caption);
        return;
    }
    int status = 0;
    // A wait cut short by a signal is retried. Any other error gives up without the fallback.
    while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0) {
        if (errno != EINTR)
            return; // SIGCHLD ignored: the helper was reaped by the system
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        WriteToStderr(text, caption);
}

} // namespace kestrune::crashdump
