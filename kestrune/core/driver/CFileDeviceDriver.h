#pragma once
// The driver link: the one object of the kestrune process that holds the
// connection to the file-system driver's control device, runs the request
// thread's loop, and owns the engine's shared state (root-folder table,
// command queues, pending drive sync, file-system list).
//
// Locking: one engine lock (recursive) guards the root-folder table, the
// file-system list and the mirror trees; the command queues and the
// pending-sync slot have a leaf lock of their own. The request thread holds
// no lock while it waits on the driver.
#include "common/filefind/CTime.h"
#include "kestrune/core/commands/CCommandQueues.h"
#include "kestrune/core/commands/IFileCommand.h"
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/driver/IDriverClock.h"
#include "kestrune/core/driver/IShutdownCounter.h"
#include "kestrune/core/driver/ITimerService.h"
#include "kestrune/core/log/CAbstractObject.h"
#include "platform/fsd/FsdDevice.h"
#include "platform/fsd/FsdRequest.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

class CFileSystemMap;
class CProgressDialog;
class IFileSystem;

// What the driver link is given from outside; every member may be left
// empty for the program's defaults.
struct DriverServices {
    // The control device; null opens the kestrunefsd socket.
    std::unique_ptr<IFsdDevice> Device;
    // Null: the system clock with real pauses.
    IDriverClock* Clock = nullptr;
    // The user-interface thread's timers; null: no LockRefresh timer.
    ITimerService* Timers = nullptr;
    // Reads the LockRefresh setting in milliseconds; false when it cannot
    // be read. Null: not readable.
    std::function<bool(DWORD&)> ReadLockRefresh;
};

class CFileDeviceDriver : public CAbstractObject {
public:
    // Root-folder name (exact, case-sensitive) -> the phone's mirror tree.
    // The table does not own the trees: they belong to their file systems.
    using RootFolderTable = std::map<std::string, CFileSystemMap*>;

    using Services = DriverServices;

    static constexpr DWORD DEFAULT_LOCK_REFRESH_MS = 120000;
    static constexpr int PASS_PAUSE_MS = 50;
    static constexpr int REQUEST_POLL_MS = 55;
    static constexpr int REPLY_POLL_MS = 100;
    static constexpr std::int64_t IDLE_SECONDS = 10;

    CFileDeviceDriver(IConnectionDisplay* display, char driveLetter, Services services = {});
    ~CFileDeviceDriver() override;
    CFileDeviceDriver(const CFileDeviceDriver&) = delete;
    CFileDeviceDriver& operator=(const CFileDeviceDriver&) = delete;

    const char* GetClassName() const override { return "CFileDeviceDriver"; }
    // The phone link shows the online phones on the connection display.
    virtual void UpdateConnectionStatus() {}
    // The derived link's start.
    virtual BOOL OnStart() = 0;

    // The request thread's body; returns once the running flag is cleared,
    // after Shutdown.
    void RequestLoop();
    // Ends the connection to the driver: every file system is told it is
    // disconnected and the root-folder table is emptied (it stays usable, so
    // a phone attached later is entered normally), STOP is sent and the
    // device closed. The single-instance guard stays taken. TRUE.
    BOOL Shutdown();

    // Asks the loop to end (it notices within one poll) or to go on.
    void SetRunning(BOOL running);
    BOOL IsRunning() const { return running_.load() ? TRUE : FALSE; }

    std::string GetRootPath() const; // "X:"
    void SetDriveLetter(char letter);
    std::int64_t GetLastActivityTime() const { return lastActivity_.load(); }
    void SetTransferSpeed(DWORD bitsPerSecond) { transferRate_ = bitsPerSecond; }
    DWORD GetTransferRate() const { return transferRate_.load(); }
    IConnectionDisplay* GetConnectionDisplay() const { return display_; }
    // The local time given to a local copy whose transfer failed.
    CTime GetFailedCopyTime() const { return failedCopyTime_; }

    // One step of the exit wait: TRUE once more than 10 s passed since the
    // last answered request (or at once without a driver, or when the
    // counter was cancelled); sleeps 100 ms otherwise.
    static BOOL CheckIdle(CFileDeviceDriver* driver, IShutdownCounter* counter);
    BOOL CheckIdle(IShutdownCounter* counter) { return CheckIdle(this, counter); }

    // --- control codes ---
    BOOL GetRequest(FsdIo& io);
    BOOL CompleteRequest(FsdIo& io, const FsdRequest& reply);
    BOOL Start();
    BOOL Stop();
    BOOL Pause();
    BOOL Resume(); // sends START: there is no resume code of its own
    // Registers "\" + name with the driver. FALSE for a name that does not
    // fit the 260-character buffer with its backslash and NUL (never cut).
    BOOL AddRootFolder(const std::string& name);
    bool IsDeviceOpen() const;
    // Closes the control device after a STOP, if it is still open.
    void CloseDevice();

    // --- shared state ---
    std::recursive_mutex& GetEngineLock() { return engineLock_; }
    // Under the engine lock.
    RootFolderTable& GetRootFolderTable() { return rootFolders_; }
    // Every file system the phone link made, online or not (not owned).
    // Under the engine lock.
    std::vector<IFileSystem*>& GetFileSystems() { return fileSystems_; }

    CCommandQueues& GetCommandQueues() { return queues_; }
    void QueueEaUpdate(std::unique_ptr<IFileCommand> command);
    void QueueFileCommand(std::unique_ptr<IFileCommand> command);
    // Runs the command queues once (request thread).
    virtual void ProcessCommands();
    // Puts command into the pending drive-sync slot and returns what was
    // there (the caller decides what to do with it).
    std::unique_ptr<IFileCommand> ExchangePendingDriveSync(std::unique_ptr<IFileCommand> command);
    BOOL HasPendingDriveSync() const;

    // Rewrites the lock file of every online phone (the LockRefresh timer).
    virtual void RefreshLocks();

    // --- folder synchronisation (foldersync/) ---
    // Brings one folder of a phone (path inside the phone, drivePath below
    // the drive root), with recurse its sub-folders too, into step with the
    // phone. Called by the request dispatch and the refresh commands.
    virtual void RefreshFolder(CFileSystemMap* map, const std::string& path,
                               const std::string& drivePath, BOOL recurse, CProgressDialog* dialog);
    // The drive-wide run of a pending drive sync: the first online phone's
    // whole tree, with a dialog titled title when ProgressUsedAutoSync is set.
    virtual void RunDriveSync(const std::string& title);
    // Synchronises the folder behind a full local path of the drive (or a
    // drive path) now, with everything below it; cancelled tells whether the
    // user cancelled. A path outside every phone's folder does nothing.
    void SynchronizeFolder(const std::string& path, BOOL* cancelled);
    // Makes a drive-wide run the pending drive sync while a phone is online;
    // the newest request replaces one that has not run yet.
    void RequestDriveSync(const std::string& title);
    void SyncDrive();
    // Only when the SyncOnExit setting is set.
    void SyncBeforeExit();
    IDriverClock& GetClock() const { return *clock_; }

protected:
    // Serves one request and returns its answer. path is the request's
    // drive path ("\P\a.txt", "old?new" for a rename), empty when the
    // request carries none. Hands the request to the phone whose root folder
    // it lies in (dispatch/DispatchIrj.h).
    virtual NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path);

private:
    void RunPendingDriveSync();
    // One pass of the loop; false when the loop is to end.
    bool Pass();

    IConnectionDisplay* display_;
    std::unique_ptr<IFsdDevice> device_;
    IDriverClock* clock_;
    ITimerService* timers_;
    ITimerService::TimerId lockTimer_ = 0;

    std::atomic<bool> running_{true};
    mutable std::mutex rootPathMutex_;
    std::string rootPath_;
    std::atomic<std::int64_t> lastActivity_{0};
    std::atomic<DWORD> transferRate_{0};
    CTime failedCopyTime_;

    std::recursive_mutex engineLock_;
    RootFolderTable rootFolders_;
    std::vector<IFileSystem*> fileSystems_;
    CCommandQueues queues_;
    mutable std::mutex pendingMutex_; // leaf
    std::unique_ptr<IFileCommand> pendingDriveSync_;
};

// Run by the request thread after RequestLoop, also after an exception
// escaped it: closes whatever Shutdown left open. Never throws.
void CloseDriverDevice(CFileDeviceDriver* driver);

} // namespace kestrune
