#pragma once
// The threads that move the bytes of copies: one per phone, started by its
// first copy and kept until Stop, fed by a queue. A copy's caller waits for
// its result while progress reaches the listener on the phone's thread,
// never on the caller's, as with a real phone link. A progress callback
// must not start another copy on the same phone.
//
// Handing a copy over and its result back costs two wake-ups; on an idle
// machine a sleeping thread wakes late, so both sides first wait a short
// while awake (the next copy of a folder follows within microseconds)
// before they sleep; not on a machine busier than its CPUs, where that
// would keep the CPU from the side waited for.
#include <atomic>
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
        std::atomic<bool> done{false};
    };
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::deque<Job*> queue;
        std::atomic<std::size_t> queued{0}; // the queue's length, read without the lock
        bool stop = false;
    };
    void Loop(Worker& w);

    std::mutex mu_;
    std::condition_variable done_;
    std::map<std::string, std::unique_ptr<Worker>> workers_;
};

} // namespace kestrune::conasim
