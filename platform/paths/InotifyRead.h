#pragma once
// Reading an inotify descriptor until nothing is queued, with as few reads as
// the queue allows: the kernel hands out as many whole events as fit the
// buffer, so a read that left room for the largest event took every event
// queued at that moment, and the read that would only find the queue empty
// is not made.
#include <climits>
#include <cstddef>
#include <sys/inotify.h>
#include <sys/types.h>

namespace kestrune::paths {

// The room one event may take: its header and the longest name with the
// padding the kernel gives it.
constexpr std::size_t kLargestInotifyEvent = sizeof(inotify_event) + NAME_MAX + 1;

// Whether a read of an inotify descriptor that gave got bytes into a buffer
// of room bytes took everything that was queued.
constexpr bool InotifyQueueTaken(ssize_t got, std::size_t room) {
    return got >= 0 && room - static_cast<std::size_t>(got) >= kLargestInotifyEvent;
}

} // namespace kestrune::paths
