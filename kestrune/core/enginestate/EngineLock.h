#pragma once
// Proof that the engine lock is held. Only CEngineState hands one out
// (LockEngine), and the state's guarded members take one, so the root-folder
// table and the file-system list cannot be reached without the lock: a call
// without a holder does not compile, and a holder of another engine's lock,
// or one moved from, is refused at run time.
#include <mutex>

namespace kestrune {

class CEngineState;

class EngineLock {
public:
    EngineLock(EngineLock&&) noexcept = default;
    EngineLock& operator=(EngineLock&&) = delete;
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    ~EngineLock() = default;

    // Whether this holder holds mutex.
    bool Holds(const std::recursive_mutex& mutex) const {
        return lock_.owns_lock() && lock_.mutex() == &mutex;
    }

private:
    friend class CEngineState;
    explicit EngineLock(std::recursive_mutex& mutex) : lock_(mutex) {}

    std::unique_lock<std::recursive_mutex> lock_;
};

} // namespace kestrune
