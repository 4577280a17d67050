#pragma once
// The stop of a component object's mail calls, asked for from any thread
// while a call runs on another. Asking cuts every connection the call has
// open (shutdown, so a read or write waiting on the server returns at
// once), and every later command of the call, or of a later call, fails at
// once. The sockets are known from their opening to their closing under one
// lock, so a stop never touches a descriptor number that was closed and
// handed to someone else.
#include <atomic>
#include <mutex>
#include <vector>

namespace kestrune::feed {

class CallStop {
public:
    CallStop() = default;
    CallStop(const CallStop&) = delete;
    CallStop& operator=(const CallStop&) = delete;

    void Request();
    bool Requested() const { return requested_.load(); }

    // A socket the call opened; false (and the socket not taken on) once a
    // stop was asked for.
    bool Track(int fd);
    // The socket is about to be closed.
    void Untrack(int fd);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    std::vector<int> sockets_;
};

} // namespace kestrune::feed
