#pragma once
// Threads that run the calls a bus object receives, so that a long call
// never holds up the bus connection or other callers. The pool grows on
// demand up to its limit (a limit of 1 runs calls one after another, in
// the order they came); idle threads wait for work and all end with the
// pool.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::bus {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t maxThreads = 64);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a job; a new thread starts when no thread is free.
    // Returns false once the pool is stopping.
    bool Post(std::function<void()> job);

    // Lets running jobs finish, drops queued ones and joins every thread.
    void Stop();

private:
    void Worker();

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace kestrune::bus
