/*
 * Request, Track and Untrack share one mutex. A stop therefore shuts down exactly the sockets
 * tracked at that moment, and Track refuses any socket once requested_ is set.
 */
#include "platform/feed/CallStop.h"

#include <algorithm>
#include <sys/socket.h>

namespace kestrune::feed {

void CallStop::Request() {
    std::lock_guard lock(mutex_);
    requested_ = true;
    for (int fd : sockets_)
        shutdown(fd, SHUT_RDWR);
}

bool CallStop::Track(int fd) {
    std::lock_guard lock(mutex_);
    if (requested_)
        return false;
    sockets_.push_back(fd);
    return true;
}

void CallStop::Untrack(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
}

} // namespace kestrune::feed
