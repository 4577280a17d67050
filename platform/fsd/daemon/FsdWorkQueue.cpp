/*
 * A pool of threads drains one deque of callables under one mutex; Post queues work while running_
 * is set and otherwise runs it on the caller's thread. Stop clears running_ and wakes every
 * worker, and each one drains the queue before it returns, so queued work finishes before the
 * joins.
 */
#include "platform/fsd/daemon/FsdWorkQueue.h"

#include <cstdio>
#include <exception>

namespace kestrune::fsd {

void FsdWorkQueue::Start(int threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        return;
    }
    running_ = true;
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Run(); });
    }
}

void FsdWorkQueue::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        // The threads are swapped out under the lock and joined without it, since the workers need
        // the mutex to drain the queue.
        threads.swap(threads_);
    }
    cv_.notify_all();
    for (auto& t : threads) {
        t.join();
    }
}

void FsdWorkQueue::Post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) {
            queue_.push_back(std::move(work));
            cv_.notify_one();
            return;
        }
    }
    work();
}

void FsdWorkQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return !running_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopped, and nothing left
        }
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while the work runs, so Post and the other workers can go on, and the work may
        // itself post more.
        lock.unlock();
        try {
            work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kestrunefsd: an operation failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "kestrunefsd: an operation failed\n");
        }
        lock.lock();
    }
}

} // namespace kestrune::fsd
