#include "platform/conapi/sim/TransferThreads.h"

#include <chrono>

#include "platform/conapi/sim/SimTransfer.h"

namespace kestrune::conasim {

namespace {

// How long a side stays awake waiting before it sleeps.
constexpr auto kAwake = std::chrono::microseconds(200);

// Whether done() came true within kAwake, checked without sleeping.
template <typename F> bool AwaitAwake(F&& done) {
    const auto until = std::chrono::steady_clock::now() + kAwake;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::yield();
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
