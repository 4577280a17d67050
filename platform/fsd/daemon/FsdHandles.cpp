/*
 * Keeps a mutex-guarded set of the handles given to the kernel: Add returns a pointer as its fh
 * value, Free deletes only those still in the set, and FreeAll deletes the rest.
 */
#include "platform/fsd/daemon/FsdHandles.h"

#include <vector>

namespace kestrune::fsd {

std::uint64_t FsdHandles::Add(FsdHandle* h) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.insert(h);
    return reinterpret_cast<std::uint64_t>(h);
}

void FsdHandles::Free(FsdHandle* h) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (live_.erase(h) == 0) {
            return;
        }
    }
    delete h;
}

void FsdHandles::FreeAll() {
    std::unordered_set<FsdHandle*> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock, so a later Free finds nothing and never deletes a handle
        // twice.
        left.swap(live_);
    }
    for (FsdHandle* h : left) {
        if (!h->Dir) {
            auto* file = static_cast<FsdFileHandle*>(h);
            nodes_.Closed(file->Node, file->File.get());
        }
        delete h;
    }
}

} // namespace kestrune::fsd
