#pragma once
// Ends a driver service a test left running. Such a service outlives the
// program that started it and is no child of the test, so it is found by
// the id its lock names.
#include <chrono>
#include <string>
#include <sys/types.h>

namespace kestrune::services::testing {

// Sends SIGTERM to the holder of name's service lock (unless it is keep),
// waits up to bound for the lock to be let go, then sends SIGKILL.
void EndService(const std::string& name, pid_t keep = 0,
                std::chrono::milliseconds bound = std::chrono::seconds(60));

} // namespace kestrune::services::testing
