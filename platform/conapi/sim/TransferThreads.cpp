#include "platform/conapi/sim/TransferThreads.h"

#include <atomic>
#include <chrono>

#include "platform/conapi/sim/SimTransfer.h"

namespace kestrune::conasim {

namespace {

// How long a side stays awake waiting before it sleeps.
constexpr auto kAwake = std::chrono::microseconds(200);
// A gap this long between two looks at the clock means the waiting side
// lost its CPU: the machine has more work than CPUs.
constexpr auto kDescheduled = std::chrono::microseconds(100);
// How long nobody waits awake after that.
constexpr auto kBusyMachine = std::chrono::milliseconds(20);

// Until when (steady clock ticks) no side waits awake.
std::atomic<std::chrono::steady_clock::rep> sleepOnlyUntil{0};

void RelaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Whether done() came true within kAwake, checked without sleeping or
// giving the CPU away. Waiting awake pays only while both sides have a CPU
// of their own; on a busy machine it keeps the CPU from the side waited
// for (and giving it away with sched_yield hands it to other programs for
// a whole time slice), so a wait that finds itself descheduled stops
// waiting awake, and so do all waits for a while.
template <typename F> bool AwaitAwake(F&& done) {
    using Clock = std::chrono::steady_clock;
    auto now = Clock::now();
    if (now.time_since_epoch().count() < sleepOnlyUntil.load(std::memory_order_relaxed))
        return done();
    const auto until = now + kAwake;
    while (!done()) {
        const auto last = now;
        now = Clock::now();
        if (now - last > kDescheduled) {
            sleepOnlyUntil.store((now + kBusyMachine).time_since_epoch().count(),
                                 std::memory_order_relaxed);
            return done();
        }
        if (now >= until)
            return false;
        RelaxCpu();
    }
    return true;
}

} // namespace

TransferThreads::~TransferThreads() {
    Stop();
}

std::uint32_t TransferThreads::Run(const TransferSpec& spec) {
    Job job;
    job.spec = &spec;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto& slot = workers_[spec.serial];
        if (!slot) {
            slot = std::make_unique<Worker>();
            Worker* w = slot.get();
            w->thread = std::thread([this, w] { Loop(*w); });
        }
        slot->queue.push_back(&job);
        slot->queued = slot->queue.size();
        slot->wake.notify_one();
    }
    if (!AwaitAwake([&] { return job.done.load(std::memory_order_acquire); })) {
        std::unique_lock<std::mutex> lock(mu_);
        done_.wait(lock, [&] { return job.done.load(std::memory_order_acquire); });
    }
    return job.result;
}

void TransferThreads::Loop(Worker& w) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (w.queue.empty() && !w.stop) {
            lock.unlock();
            AwaitAwake([&] { return w.queued.load(std::memory_order_relaxed) > 0; });
            lock.lock();
        }
        w.wake.wait(lock, [&] { return w.stop || !w.queue.empty(); });
        if (w.queue.empty())
            return; // stopped, nothing left to do
        Job* job = w.queue.front();
        w.queue.pop_front();
        w.queued = w.queue.size();
        lock.unlock();
        const std::uint32_t result = RunTransfer(*job->spec);
        lock.lock();
        job->result = result;
        job->done.store(true, std::memory_order_release);
        done_.notify_all();
    }
}

void TransferThreads::Stop() {
    std::map<std::string, std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [serial, w] : workers_) {
            w->stop = true;
            w->wake.notify_one();
        }
        workers.swap(workers_);
    }
    for (auto& [serial, w] : workers)
        if (w->thread.joinable())
            w->thread.join();
}

} // namespace kestrune::conasim
