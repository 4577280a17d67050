#pragma once
// The drive engine of the kestrune process: the driver link (CDriverLink)
// together with the engine's shared state (CEngineState), the request
// dispatch, the folder synchronisation and the LockRefresh timer. It is the
// one object the application shell creates (through the phone link's
// CNokFileDeviceDriver), runs the request thread of and stops; the engine's
// parts and the phone link reach it only as an IDriveEngine.
//
// The link hands every request to DispatchIrj, runs the queued commands and
// the pending drive sync between polls, and on Shutdown lets every file
// system know it is disconnected before STOP (IRequestDispatcher).
#include "common/filefind/CTime.h"
#include "kestrune/core/commands/IFileCommand.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/driver/IDriverClock.h"
#include "kestrune/core/driver/IRequestDispatcher.h"
#include "kestrune/core/driver/ITimerService.h"
#include "kestrune/core/enginestate/CEngineState.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/mailfeed/CMailFeedClient.h"
#include "platform/fsd/FsdDevice.h"
#include "platform/fsd/FsdRequest.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace kestrune {

class CFileSystemMap;
class CProgressDialog;

// What the engine is given from outside; every member may be left empty for
// the program's defaults.
struct DriverServices {
    // The control device; null opens the kestrunefsd socket.
    std::unique_ptr<IFsdDevice> Device;
    // Null: the system clock with real pauses.
    IDriverClock* Clock = nullptr;
    // The user-interface thread's timers; null: no LockRefresh timer. A tick
    // only marks the lock refresh as due; the request thread runs it.
    ITimerService* Timers = nullptr;
    // Reads the LockRefresh setting in milliseconds; false when it cannot
    // be read. Null: not readable.
    std::function<bool(DWORD&)> ReadLockRefresh;
    // Makes the mail-feed reference; null: kestrunempipe on the session bus.
    MailSyncServiceFactory MailSync;
};

class CFileDeviceDriver : public CDriverLink, public IDriveEngine, private IRequestDispatcher {
public:
    using RootFolderTable = CEngineState::RootFolderTable;
    using Services = DriverServices;

    static constexpr DWORD DEFAULT_LOCK_REFRESH_MS = 120000;

    CFileDeviceDriver(IConnectionDisplay* display, char driveLetter, Services services = {});
    // Kills the LockRefresh timer and closes the control device; the queued
    // commands die with the state.
    ~CFileDeviceDriver() override;

    const char* GetClassName() const override { return "CFileDeviceDriver"; }
    // The derived link's start.
    virtual BOOL OnStart() = 0;

    // --- IDriveEngine ---
    CDriverLink& GetDriverLink() override { return *this; }
    CEngineState& GetEngineState() override { return engine_; }
    void QueueEaUpdate(std::unique_ptr<IFileCommand> command) override;
    void QueueFileCommand(std::unique_ptr<IFileCommand> command) override;
    // Folder synchronisation (CFolderSync).
    void RefreshFolder(CFileSystemMap* map, const std::string& path, const std::string& drivePath,
                       BOOL recurse, CProgressDialog* dialog) override;
    void RunDriveSync(const std::string& title) override;
    // The phone link shows the online phones on the connection display.
    void UpdateConnectionStatus() override {}
    // The root folders' RenameRootFolder.
    BOOL RenameRootFolder(CFileSystemMap* map, const std::string& newName) override;

    // Every file system the phone link made, online or not (not owned).
    CEngineState::FileSystemList& GetFileSystems(const EngineLock& held) {
        return engine_.GetFileSystems(held);
    }
    CCommandQueues& GetCommandQueues() { return engine_.GetCommandQueues(); }
    // Runs the command queues once (request thread).
    void ProcessCommands() { engine_.ProcessCommands(); }
    BOOL HasPendingDriveSync() const { return engine_.HasPendingDriveSync(); }
    // The local time given to a local copy whose transfer failed.
    CTime GetFailedCopyTime() const { return engine_.GetFailedCopyTime(); }

    // Rewrites the lock file of every online phone. The LockRefresh timer
    // has it run by the request thread between polls, never on the timer's
    // own thread: it waits for the engine lock and for the phones.
    virtual void RefreshLocks();

    // --- folder synchronisation on request (CDriveSync) ---
    void SynchronizeFolder(const std::string& path, BOOL* cancelled);
    void RequestDriveSync(const std::string& title);
    void SyncDrive();
    // Only when the SyncOnExit setting is set.
    void SyncBeforeExit();

    // --- the mail feed (CMailFeedClient): kestrune's one reference on it ---
    HRESULT CreateMailSyncService() { return mailFeed_.CreateMailSyncService(); }
    BOOL StartMailSync() { return mailFeed_.StartMailSync(); }
    BOOL StopMailSync() { return mailFeed_.StopMailSync(); }
    BOOL LaunchMailSyncMonitor() { return mailFeed_.LaunchMailSyncMonitor(); }
    BOOL IsMailSyncRunning() const { return mailFeed_.IsMailSyncRunning(); }
    // Stop, a pause of 250 ms, start (after a folder's feed accounts changed).
    void RestartMailSync() { mailFeed_.RestartMailSync(); }

protected:
    // Serves one request and returns its answer: hands the request to the
    // phone whose root folder it lies in (dispatch/DispatchIrj.h).
    NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path,
                         FsdRequest& reply) override;

private:
    // The queued commands, then the pending drive sync.
    void RunDeferredWork() override;
    // Frees what the request's work retired (old listings).
    void AfterReply() override;
    // Every file system of the table is told it is disconnected and the
    // table emptied (not destroyed: the phone link may attach a phone later,
    // and the trees belong to their file systems).
    void OnShutdown() override;

    CEngineState engine_;
    CMailFeedClient mailFeed_;
    ITimerService* timers_;
    ITimerService::TimerId lockTimer_ = 0;
    std::atomic<bool> lockRefreshDue_{false};
};

} // namespace kestrune
