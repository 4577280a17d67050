#pragma once
// One thread that runs work handed to it, in order, for as long as its
// owner lives: work that may run beside the caller's (the drive's side of a
// large folder while the phone lists its side) without a thread being made
// for each piece. Started by the first piece; the destructor lets queued
// pieces finish and ends the thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrune {

class NokHelperThread {
public:
    NokHelperThread() = default;
    ~NokHelperThread();
    NokHelperThread(const NokHelperThread&) = delete;
    NokHelperThread& operator=(const NokHelperThread&) = delete;

    // Runs work on the thread; its result (or exception) through the future.
    template <class F> auto Run(F work) -> std::future<decltype(work())> {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        auto result = task->get_future();
        Post([task] { (*task)(); });
        return result;
    }

    // Waits until every piece handed over so far has run.
    void Drain() {
        Run([] {}).wait();
    }

private:
    void Post(std::function<void()> piece);
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace kestrune
