#include "kestrune/core/engine/CFileDeviceDriver.h"

#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/dispatch/DispatchIrj.h"
#include "kestrune/core/foldersync/CDriveSync.h"
#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/log/LogException.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/status/FileCommandTraits.h"

namespace kestrune {

CFileDeviceDriver::CFileDeviceDriver(IConnectionDisplay* display, char driveLetter,
                                     Services services)
    : CDriverLink(display, driveLetter, std::move(services.Device), services.Clock),
      mailFeed_(std::move(services.MailSync)), timers_(services.Timers) {
    SetDispatcher(this);
    DWORD period = 0;
    if (!services.ReadLockRefresh || !services.ReadLockRefresh(period)) {
        period = DEFAULT_LOCK_REFRESH_MS;
    }
    if (period < 1000) {
        // A tiny period would rewrite the phone's lock file many times a
        // second.
        period = DEFAULT_LOCK_REFRESH_MS;
    }
    if (timers_ != nullptr) {
        // The tick only marks the refresh as due: rewriting the lock files
        // takes the engine lock and talks to the phones, which the timer's
        // thread (the window thread) must never wait for. The request thread
        // runs it between polls; ticks while the engine is busy make one.
        lockTimer_ = timers_->SetTimer(period, [this] { lockRefreshDue_ = true; });
    }
}

CFileDeviceDriver::~CFileDeviceDriver() {
    if (timers_ != nullptr && lockTimer_ != 0) {
        timers_->KillTimer(lockTimer_);
    }
    CloseDevice();
}

void CFileDeviceDriver::QueueEaUpdate(std::unique_ptr<IFileCommand> command) {
    engine_.GetCommandQueues().QueueEaUpdate(std::move(command));
}

void CFileDeviceDriver::QueueFileCommand(std::unique_ptr<IFileCommand> command) {
    // A refresh of the same folder, or of the whole drive, that still waits
    // does the work: the periodic sync does not pile up drive refreshes.
    // Uploads are not compared: their path is the one inside their phone.
    const bool refresh = dynamic_cast<const CRefreshDirectoryCommand*>(command.get()) != nullptr;
    engine_.GetCommandQueues().QueueFileCommand(
        std::move(command), refresh ? &CFileCommandTraits::CompareElements<IFileCommand> : nullptr);
}

void CFileDeviceDriver::RefreshFolder(CFileSystemMap* map, const std::string& path,
                                      const std::string& drivePath, BOOL recurse,
                                      CProgressDialog* dialog) {
    CFolderSync(*this).RefreshFolder(map, path, drivePath, recurse, dialog);
}

void CFileDeviceDriver::RunDriveSync(const std::string& title) {
    CDriveSync(*this).Run(title);
}

BOOL CFileDeviceDriver::RenameRootFolder(CFileSystemMap* map, const std::string& newName) {
    return kestrune::RenameRootFolder(*this, map, newName);
}

void CFileDeviceDriver::SynchronizeFolder(const std::string& path, BOOL* cancelled) {
    CDriveSync(*this).SynchronizeFolder(path, cancelled);
}

void CFileDeviceDriver::RequestDriveSync(const std::string& title) {
    CDriveSync(*this).RequestDriveSync(title);
}

void CFileDeviceDriver::SyncDrive() {
    CDriveSync(*this).SyncDrive();
}

void CFileDeviceDriver::SyncBeforeExit() {
    CDriveSync(*this).SyncBeforeExit();
}

void CFileDeviceDriver::RefreshLocks() {
    const EngineLock held = engine_.LockEngine();
    for (auto& [name, map] : engine_.GetRootFolderTable(held)) {
        IFileSystem* fs = map != nullptr ? map->GetFileSystem() : nullptr;
        if (fs != nullptr && !fs->IsOffline()) {
            fs->RefreshLock();
        }
    }
}

NTSTATUS CFileDeviceDriver::DispatchIrj(const FsdRequest& request, const std::string& path,
                                        FsdRequest& reply) {
    return DispatchDriverRequest(*this, request, path, &reply);
}

void CFileDeviceDriver::AfterReply() {
    engine_.DropRetired();
}

void CFileDeviceDriver::RunDeferredWork() {
    engine_.DropRetired();
    engine_.ProcessCommands();
    engine_.RunPendingDriveSync();
    if (lockRefreshDue_.exchange(false)) {
        RefreshLocks();
    }
}

void CFileDeviceDriver::OnShutdown() {
    const EngineLock held = engine_.LockEngine();
    RootFolderTable& table = engine_.GetRootFolderTable(held);
    try {
        for (auto& [name, map] : table) {
            IFileSystem* fs = map != nullptr ? map->GetFileSystem() : nullptr;
            if (fs != nullptr) {
                fs->NotifyDisconnected();
            }
        }
    } catch (...) {
        // The walk ends here; the table is emptied and the link closed all
        // the same.
        LogCurrentException("Shutdown");
    }
    table.clear();
}

} // namespace kestrune
