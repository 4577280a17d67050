#include "platform/crashdump/ExceptionFilter.h"

#include "platform/crashdump/SignalSafe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t kAltStackSize = 128 * 1024;

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<bool> g_installed{false};
// The thread that is handling a crash, 0 while none is.
std::atomic<pid_t> g_crashingThread{0};

void RestoreDefault(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// Lets the signal take its default action once the handler returns. A
// fault would happen again anyway, but a signal that was sent (abort, kill)
// or a trap would not, so it is sent again to this thread; it stays pending
// until the handler returns.
void EndBySignal(int sig, pid_t tid) {
    RestoreDefault(sig);
    syscall(SYS_tgkill, static_cast<pid_t>(syscall(SYS_getpid)), tid, sig);
}

void FatalSignalHandler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t tid = crashdump::CurrentThreadId();
    pid_t expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, tid)) {
        if (expected == tid) {
            // The filter itself crashed: give up at once.
            EndBySignal(sig, tid);
            return;
        }
        // Another thread is reporting a crash and will end the process.
        for (;;)
            pause();
    }
    EXCEPTION_POINTERS pointers{info, static_cast<ucontext_t*>(context)};
    const LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    const LONG result = filter != nullptr ? filter(&pointers) : EXCEPTION_CONTINUE_SEARCH;
    if (result == EXCEPTION_EXECUTE_HANDLER) {
        // Handled: no core file and no system crash report.
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    EndBySignal(sig, tid);
    errno = savedErrno;
}

void InstallHandlers() {
    struct sigaction sa {};
    sa.sa_sigaction = FatalSignalHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, nullptr);
}

} // namespace

bool PrepareThreadForCrashFilter() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAltStackSize)
        return true;
    // One guard page below the stack turns an overflow of the handler into a
    // plain fault instead of silent corruption.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mem = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return false;
    mprotect(mem, page, PROT_NONE);
    stack_t st{};
    st.ss_sp = static_cast<char*>(mem) + page;
    st.ss_size = kAltStackSize;
    st.ss_flags = 0;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(mem, kAltStackSize + page);
        return false;
    }
    // The stack stays mapped for the life of the thread; threads are few.
    return true;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    if (!g_installed.exchange(true)) {
        PrepareThreadForCrashFilter();
        InstallHandlers();
    }
    return previous;
}

} // namespace kestrune
