#pragma once
// The threads that move the bytes of copies: one per phone, started by its
// first copy and kept until Stop, fed by a queue. A copy's caller waits for
// its result while progress reaches the listener on the phone's thread,
// never on the caller's, as with a real phone link. A progress callback
// must not start another copy on the same phone. Both sides sleep while
// they wait: a waiting side never takes a CPU from the side it waits for.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune::conasim {

struct TransferSpec;

class TransferThreads {
public:
    TransferThreads() = default;
    ~TransferThreads();
    TransferThreads(const TransferThreads&) = delete;
    TransferThreads& operator=(const TransferThreads&) = delete;

    // Runs the copy on spec.serial's thread and returns its result.
    std::uint32_t Run(const TransferSpec& spec);
    // Lets the queued copies finish and ends every thread.
    void Stop();

private:
    struct Job {
        const TransferSpec* spec = nullptr;
        std::uint32_t result = 0;
        bool done = false;
    };
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::deque<Job*> queue;
        bool stop = false;
    };
    void Loop(Worker& w);

    std::mutex mu_;
    std::condition_variable done_;
    std::map<std::string, std::unique_ptr<Worker>> workers_;
};

} // namespace kestrune::conasim
