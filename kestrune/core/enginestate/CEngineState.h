#pragma once
// The drive engine's shared state: the root-folder table, the file-system
// list, the command queues with the pending drive sync, and their locks.
//
// Locking:
//  - the engine lock (recursive) guards the root-folder table, the
//    file-system list and the phones' mirror trees. The table and the list
//    are reached only with an EngineLock (LockEngine), so they cannot be
//    used unlocked; the trees are reached through the table or a file
//    system's own map, and whoever walks one holds the same EngineLock.
//    Never held while the request thread waits on the driver.
//  - the queue lock and the pending-sync lock are leaf locks. A queued or
//    pending command runs without them and under the engine lock.
// Order: engine lock, then a leaf lock.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/filefind/CTime.h"
#include "kestrune/core/commands/CCommandQueues.h"
#include "kestrune/core/commands/IFileCommand.h"
#include "kestrune/core/enginestate/EngineLock.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileSystemMap;
class IFileSystem;

class CEngineState {
public:
    // Root-folder name (exact, case-sensitive) -> the phone's mirror tree.
    // The table does not own the trees: they belong to their file systems.
    using RootFolderTable = std::map<std::string, CFileSystemMap*>;
    // Every file system the phone link made, online or not (not owned).
    using FileSystemList = std::vector<IFileSystem*>;

    CEngineState();
    // Destroys the commands still queued and the pending one.
    ~CEngineState();
    CEngineState(const CEngineState&) = delete;
    CEngineState& operator=(const CEngineState&) = delete;

    // Takes the engine lock (recursive: a thread that holds it may take it
    // again) until the holder goes.
    [[nodiscard]] EngineLock LockEngine();

    // Throw std::logic_error when held is not a holder of this state's lock.
    RootFolderTable& GetRootFolderTable(const EngineLock& held);
    FileSystemList& GetFileSystems(const EngineLock& held);

    CCommandQueues& GetCommandQueues() { return queues_; }
    // Runs the command queues once (request thread).
    void ProcessCommands() { queues_.ProcessCommands(); }

    // Puts command into the pending drive-sync slot and returns what was
    // there (the caller decides what to do with it).
    std::unique_ptr<IFileCommand> ExchangePendingDriveSync(std::unique_ptr<IFileCommand> command);
    BOOL HasPendingDriveSync() const;
    // Runs the pending drive sync once, under the engine lock. It is taken
    // out of the slot first, so a new request that replaces it meanwhile
    // neither frees the running command nor is lost.
    void RunPendingDriveSync();

    // The local time given to a local copy whose transfer failed: 19 June
    // 2000 09:30:00 local time.
    CTime GetFailedCopyTime() const { return failedCopyTime_; }

    // Keeps what nobody uses any more (the old map of a folder listed
    // again) until DropRetired, so that a request's answer need not wait
    // for its destruction. At most kMaxRetired wait; more go at once.
    void Retire(std::shared_ptr<void> unused);
    // Destroys what was retired (the request thread, once an answer is on
    // its way, and between requests).
    void DropRetired();
    static constexpr std::size_t kMaxRetired = 16;

private:
    void CheckHeld(const EngineLock& held) const;

    std::recursive_mutex engineLock_;
    RootFolderTable rootFolders_;     // under engineLock_
    FileSystemList fileSystems_;      // under engineLock_
    CCommandQueues queues_;           // runs its commands under engineLock_
    mutable std::mutex pendingMutex_; // leaf
    std::unique_ptr<IFileCommand> pendingDriveSync_;
    CTime failedCopyTime_;
    std::mutex retiredMutex_; // leaf
    std::vector<std::shared_ptr<void>> retired_;
};

} // namespace kestrune
