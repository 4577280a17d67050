/*
 * Ends a service that is no child of the caller by signalling the pid its lock names: first
 * SIGTERM, then SIGKILL if the lock is still held after bound.
 */
#include "platform/services/testing/EndService.h"

#include "platform/process/testing/WaitUntil.h"
#include "platform/services/ServiceFiles.h"

#include <csignal>

namespace kestrune::services::testing {

void EndService(const std::string& name, pid_t keep, std::chrono::milliseconds bound) {
    const auto holder = ServiceLockHolder(name);
    // A held lock with no pid written yet reads as 0, and kill with pid 0 would signal the
    // caller's own process group, so that case is skipped.
    if (!holder || *holder <= 0 || *holder == keep)
        return;
    ::kill(*holder, SIGTERM);
    // Polls every 10 ms.
    if (!process::testing::WaitUntil([&] { return !ServiceLockHolder(name); }, bound,
                                     std::chrono::milliseconds(10)))
        ::kill(*holder, SIGKILL);
}

} // namespace kestrune::services::testing
