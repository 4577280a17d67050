/*
 * Holds the engine's shared state: one recursive engine lock, handed out only as EngineLock
 * holders that the table getters check; a pending drive-sync slot under its own leaf mutex; and a
 * bounded list of retired objects. RunPendingDriveSync takes the command out of the slot before it
 * takes the engine lock. The pending mutex is therefore never held while the engine lock is
 * wanted, which keeps the order of engine lock first, then leaf lock.
 */
#include "kestrune/core/enginestate/CEngineState.h"

#include <ctime>
#include <stdexcept>

namespace kestrune {

namespace {

// 19 June 2000 09:30:00 local time, with the zone's own daylight rule.
CTime MakeFailedCopyTime() {
    std::tm tm{};
    tm.tm_year = 2000 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 19;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    return CTime(static_cast<std::int64_t>(std::mktime(&tm)));
}

} // namespace

// queues_ gets the engine lock's address; engineLock_ is declared first, so it exists before
// queues_ is built.
CEngineState::CEngineState() : queues_(&engineLock_), failedCopyTime_(MakeFailedCopyTime()) {}

CEngineState::~CEngineState() = default;

EngineLock CEngineState::LockEngine() {
    return EngineLock(engineLock_);
}

void CEngineState::CheckHeld(const EngineLock& held) const {
    // A holder from another engine fails the address check, and a moved-from holder fails
    // owns_lock.
    if (!held.Holds(engineLock_)) {
        throw std::logic_error("the engine lock of this engine is not held");
    }
}

CEngineState::RootFolderTable& CEngineState::GetRootFolderTable(const EngineLock& held) {
    CheckHeld(held);
    return rootFolders_;
}

CEngineState::FileSystemList& CEngineState::GetFileSystems(const EngineLock& held) {
    CheckHeld(held);
    return fileSystems_;
}

std::unique_ptr<IFileCommand>
CEngineState::ExchangePendingDriveSync(std::unique_ptr<IFileCommand> command) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    // The old command leaves with the return value, so a caller that drops it destroys it after
    // pendingMutex_ is released.
    std::swap(pendingDriveSync_, command);
    return command;
}

BOOL CEngineState::HasPendingDriveSync() const {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return pendingDriveSync_ ? TRUE : FALSE;
}

void CEngineState::Retire(std::shared_ptr<void> unused) {
    std::shared_ptr<void> now;
    {
        std::lock_guard<std::mutex> lock(retiredMutex_);
        // Up to 16 objects wait here. The 17th is moved into now and destroyed when the function
        // returns, after the lock scope has closed.
        if (retired_.size() < kMaxRetired) {
            retired_.push_back(std::move(unused));
            return;
        }
        now = std::move(unused);
    }
    // Destroyed here, outside the lock.
}

void CEngineState::DropRetired() {
    std::vector<std::shared_ptr<void>> gone;
    {
        std::lock_guard<std::mutex> lock(retiredMutex_);
        // The swap empties the list under the lock; the objects die when gone goes out of scope,
        // outside it.
        gone.swap(retired_);
    }
}

void CEngineState::RunPendingDriveSync() {
    std::unique_ptr<IFileCommand> command = ExchangePendingDriveSync(nullptr);
    if (command) {
        EngineLock engine = LockEngine();
        command->Execute();
    }
}

} // namespace kestrune
