#pragma once
// A few threads that finish operations the service settled: the local part
// on the backing folder and the answer to the kernel. They run here, not on
// the thread that heard the service, so that the control socket never waits
// for the backing folder.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::fsd {

class FsdWorkQueue {
public:
    FsdWorkQueue() = default;
    ~FsdWorkQueue() { Stop(); }
    FsdWorkQueue(const FsdWorkQueue&) = delete;
    FsdWorkQueue& operator=(const FsdWorkQueue&) = delete;

    void Start(int threads);
    // Runs what is queued, then ends the threads. Work posted after Stop
    // runs on the posting thread.
    void Stop();
    void Post(std::function<void()> work);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kestrune::fsd
