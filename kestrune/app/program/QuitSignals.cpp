#include "kestrune/app/program/QuitSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/ui/GuiThread.h"

namespace kestrune::program {

namespace {

using Clock = std::chrono::steady_clock;

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};
std::atomic<bool> g_signalled{false};
std::atomic<Clock::rep> g_signalAt{0};

std::mutex g_mutex;
std::function<void()> g_onQuit; // under g_mutex

void OnSignal(int signal) {
    // Only async-signal-safe calls here.
    if (g_signals.fetch_add(1) > 0)
        ::_exit(128 + signal);
    const char c = static_cast<char>(signal);
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}

void Notify() {
    std::function<void()> onQuit;
    {
        std::lock_guard lock(g_mutex);
        onQuit = g_onQuit;
    }
    if (onQuit)
        ui::PostToGuiThread(onQuit);
}

// Waits for the first signal, hands it to the GUI thread, and ends the
// process once the quit took longer than its bound.
void Watchdog() {
    char c = 0;
    ssize_t n;
    while ((n = ::read(g_pipe[0], &c, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1)
        return; // the pipe went away: no signal can come any more
    const QuitBound bound = SignalQuitBound();
    const Clock::time_point at = Clock::now();
    g_signalAt = at.time_since_epoch().count();
    {
        std::lock_guard lock(g_mutex);
        g_signalled = true;
    }
    Notify();
    std::this_thread::sleep_until(at + bound.Total);
    std::fprintf(stderr, "kestrune: the quit took longer than %lld s; ending now\n",
                 static_cast<long long>(bound.Total.count() / 1000));
    std::fflush(stderr);
    ::_exit(1);
}

} // namespace

QuitBound SignalQuitBound() {
    std::chrono::milliseconds total(30000);
    if (const char* v = std::getenv("KESTRUNE_QUIT_TIMEOUT_MS"); v != nullptr && *v != '\0') {
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        if (end != v && *end == '\0' && ms > 0)
            total = std::chrono::milliseconds(ms);
    }
    // The stop after the wait keeps up to 10 s of the total, half of it at
    // most.
    return {std::max(total / 2, total - std::chrono::milliseconds(10000)), total};
}

void CatchQuitSignals() {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC) != 0)
        return;
    std::thread(Watchdog).detach();
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &sa, nullptr);
}

void QuitOnSignals(std::function<void()> onQuit) {
    bool already = false;
    {
        std::lock_guard lock(g_mutex);
        g_onQuit = std::move(onQuit);
        already = g_signalled;
    }
    if (already)
        Notify();
}

bool QuitSignalled() {
    return g_signalled.load();
}

bool SignalIdleWaitOver() {
    if (!g_signalled)
        return false;
    const Clock::time_point at{Clock::duration(g_signalAt.load())};
    return Clock::now() >= at + SignalQuitBound().IdleWait;
}

} // namespace kestrune::program
