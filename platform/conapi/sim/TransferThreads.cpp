/*
 * Runs each copy on a per-phone worker thread made on demand, so copies to one phone run in queue
 * order while different phones run in parallel; every queue and result shares mu_.
 */
#include "platform/conapi/sim/TransferThreads.h"

#include "platform/conapi/sim/SimTransfer.h"

namespace kestrune::conasim {

TransferThreads::~TransferThreads() {
    Stop();
}

std::uint32_t TransferThreads::Run(const TransferSpec& spec) {
    // The job lives on the caller's stack; the worker may use the pointer because Run waits on
    // done_ until job.done is set.
    Job job;
    job.spec = &spec;
    std::unique_lock<std::mutex> lock(mu_);
    auto& slot = workers_[spec.serial];
    if (!slot) {
        slot = std::make_unique<Worker>();
        Worker* w = slot.get();
        w->thread = std::thread([this, w] { Loop(*w); });
    }
    slot->queue.push_back(&job);
    slot->wake.notify_one();
    done_.wait(lock, [&] { return job.done; });
    return job.result;
}

void TransferThreads::Loop(Worker& w) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        w.wake.wait(lock, [&] { return w.stop || !w.queue.empty(); });
        if (w.queue.empty())
            return; // stopped, nothing left to do
        Job* job = w.queue.front();
        w.queue.pop_front();
        // mu_ is released during the copy, so other callers can queue work and progress callbacks
        // run without it.
        lock.unlock();
        const std::uint32_t result = RunTransfer(*job->spec);
        lock.lock();
        job->result = result;
        job->done = true;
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
        // Swapping the workers out lets the joins run without mu_, which the threads need to
        // finish their queued jobs.
        workers.swap(workers_);
    }
    for (auto& [serial, w] : workers)
        if (w->thread.joinable())
            w->thread.join();
}

} // namespace kestrune::conasim
