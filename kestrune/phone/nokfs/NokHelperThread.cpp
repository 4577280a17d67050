/*
 * Runs posted pieces one at a time, in order, on one worker thread that the first Post starts.
 * Loop and the destructor share the queue and stop flag under mutex_.
 */
#include "kestrune/phone/nokfs/NokHelperThread.h"

namespace kestrune {

NokHelperThread::~NokHelperThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Loop drains the queue before it sees the stop, so join waits for queued pieces to finish.
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void NokHelperThread::Post(std::function<void()> piece) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(piece));
        if (!thread_.joinable()) {
            // Started under the lock, so two concurrent Posts cannot both start a thread.
            thread_ = std::thread([this] { Loop(); });
        }
    }
    wake_.notify_one();
}

void NokHelperThread::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopped, nothing left
        }
        std::function<void()> piece = std::move(queue_.front());
        queue_.pop_front();
        // Unlocked while the piece runs, so Post can queue more work meanwhile.
        lock.unlock();
        piece();
        lock.lock();
    }
}

} // namespace kestrune
