#pragma once
// The handles the kernel holds for the open files and folders of one mount
// (what fi->fh points to). The kernel ends each by a release; when the mount
// goes away first (an unmount right after a close: the release is sent in
// the background and dropped with the connection), that release never
// comes, and the handle would keep a file of the backing folder open, so
// that the volume under it could not be let go until the daemon ends. What
// is left is freed once the session's loop has ended.
#include "platform/fsd/daemon/FsdNodes.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"

#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace kestrune::fsd {

class FsdHandles {
public:
    explicit FsdHandles(FsdNodes& nodes) : nodes_(nodes) {}
    ~FsdHandles() { FreeAll(); }
    FsdHandles(const FsdHandles&) = delete;
    FsdHandles& operator=(const FsdHandles&) = delete;

    // h (new'd) goes to the kernel: the value for fi->fh.
    std::uint64_t Add(FsdHandle* h);
    // The kernel let go of h, or never got it: h is deleted. A handle
    // already freed by FreeAll is left alone.
    void Free(FsdHandle* h);
    // Frees every handle left, each open file closed on its node first.
    // Only once no operation of the mount runs any more.
    void FreeAll();

private:
    FsdNodes& nodes_;
    mutable std::mutex mutex_;
    std::unordered_set<FsdHandle*> live_;
};

} // namespace kestrune::fsd
