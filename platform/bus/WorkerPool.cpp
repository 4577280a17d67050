/*
 * Runs posted jobs on threads that start on demand. Worker takes jobs from the front of the queue
 * under the mutex and runs each one unlocked. Stop drops the queue and joins the threads.
 */
#include "platform/bus/WorkerPool.h"

namespace kestrune::bus {

WorkerPool::WorkerPool(std::size_t maxThreads) : maxThreads_(maxThreads ? maxThreads : 1) {}

WorkerPool::~WorkerPool() {
    Stop();
}

bool WorkerPool::Post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    jobs_.push_back(std::move(job));
    // A new thread starts only when queued jobs outnumber waiting threads and the limit allows it.
    // For example, with idle_ 1 and two queued jobs, a thread is added; otherwise one waiter is
    // woken.
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_)
        threads_.emplace_back([this] { Worker(); });
    else
        cv_.notify_one();
    return true;
}

void WorkerPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        jobs_.clear();
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
        else if (t.joinable())
            t.detach();
}

void WorkerPool::Worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (stopping_)
            return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace kestrune::bus
