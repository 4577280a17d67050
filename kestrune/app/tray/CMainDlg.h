#pragma once
// kestrune's main window: hidden, it owns the notification-area icon with
// its menu and every user command of the drive service, the drive's mounted
// and offline state, the log window, and the refresh thread that animates
// the icon, shows the transfer speed, runs the periodic drive sync and
// starts the mail feed. The driver link and the phone link report to it
// through IConnectionDisplay, from any thread.
//
// Threads: the window, its menu and dialogs belong to the GUI thread. Other
// threads change flags (atomics) and the tray icon (posted), and hand
// commands to the GUI thread by posting, never waiting for it while they
// hold a lock. Mount, offline and service changes are made under one drive
// state lock; a thread that holds it never waits for the GUI thread.
#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kestrune/app/dialogs/IDialogOwner.h"
#include "kestrune/app/tray/IFileSystemServiceControl.h"
#include "kestrune/app/tray/IMailFeedControl.h"
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "platform/ui/TrayIcon.h"

class QAction;
class QMenu;
class QWidget;

namespace kestrune {

class CConsoleLogDlg;
class CFileDeviceDriver;

// What the main window is given. Service and Image are needed; every other
// member may stay empty for the program's default.
struct MainDlgServices {
    IFileSystemServiceControl* Service = nullptr;
    IDriveImage* Image = nullptr;
    // Null: the mail-feed commands do nothing.
    IMailFeedControl* MailFeed = nullptr;
    // Null: the desktop's tray (QSystemTrayIcon).
    std::shared_ptr<ui::ITrayIcon> Tray;
    // Seconds since 1970; null: the system clock.
    std::function<std::int64_t()> Clock;
    // Waits ms milliseconds on the refresh thread, returning early (false)
    // once the refresh thread is asked to stop. Null: a real wait.
    std::function<bool(int ms)> Wait;
    // Null: the file manager on the drive (OpenDrive).
    std::function<void(CFileDeviceDriver*)> OpenDrive;
    // Null: the phone vendor's connection manager.
    std::function<void()> StartConnectionManager;
    // Null: the desktop's browser (QDesktopServices).
    std::function<void(const std::string& url)> OpenUrl;
    // Null: the driver's SetDriveEncoding.
    std::function<BOOL(const std::string& name)> SetDriveEncoding;
    // Runs the add-drive dialog on the GUI thread with the drive string;
    // returns its end code. Null: the CAddDriveDlg window.
    std::function<int(std::string& drive)> RunAddDriveDialog;
    // Ends the GUI thread's event loop with the code. Null:
    // QCoreApplication::exit.
    std::function<void(int code)> Quit;
    // Given to every log window the tray opens (CConsoleLogDlg::SetEcho).
    // Null: the log shows in the window only.
    std::function<void(const std::string& text)> LogEcho;
    // False: no refresh thread (tests drive its steps themselves).
    bool RunRefreshThread = true;
};

class CMainDlg : public IConnectionDisplay, public IDialogOwner {
public:
    // GUI thread, once the application exists. Opens the log window when
    // logging at start-up is set.
    explicit CMainDlg(MainDlgServices services);
    ~CMainDlg() override;
    CMainDlg(const CMainDlg&) = delete;
    CMainDlg& operator=(const CMainDlg&) = delete;

    const char* GetClassName() const override { return "CMainDlg"; }

    // GUI thread: makes the hidden window, adds the tray icon with its menu
    // and starts the refresh thread. TRUE when the window was made.
    BOOL OnInitDialog();

    // --- IConnectionDisplay (any thread) ---
    void SetConnected() override;
    void SetDisconnected() override;
    void SetStatusText(const std::string& text) override;
    BOOL IsBusy() override { return busy_.load() ? TRUE : FALSE; }
    void SetBusy(BOOL busy) override { busy_ = busy != FALSE; }
    void ShowBalloon(const std::string& text, DWORD infoFlags, DWORD timeoutMs) override;
    void* GetWindow() override;
    // Posts the restart command to the GUI thread and returns at once (the
    // restart ends the request thread that may be the caller).
    void RequestRestart() override;

    // --- drive state ---
    // Reads Drive into drive; TRUE when it names a defined letter. Sets the
    // mounted flag to the answer unless Drive cannot be read.
    BOOL IsDriveMounted(std::string& drive);
    // Makes sure a drive is mounted: the stored letter silently when
    // MountWhenStartup is set, else through the add-drive dialog.
    BOOL AssignDrive();
    BOOL UnmountDrive() override;
    BOOL SetDrive(const std::string& letter) override;
    void SetMounted(BOOL mounted) override { mounted_ = mounted != FALSE; }
    BOOL IsMounted() override { return mounted_.load() ? TRUE : FALSE; }
    void SetOffline(BOOL offline) override { offline_ = offline != FALSE; }
    BOOL IsOffline() const { return offline_.load() ? TRUE : FALSE; }
    BOOL IsConnected() const { return connected_.load() ? TRUE : FALSE; }
    void ShowOfflineIcon();

    // --- IDialogOwner ---
    void TakeOffline() override;
    void StartFileSystemService() override;
    BOOL SetDriveEncoding(const std::string& name) override;
    std::unique_lock<std::recursive_mutex> LockDriveState() override;
    void SetLogWindow(CConsoleLogDlg* window) override;
    IDriveImage& DriveImage() override { return *services_.Image; }
    QWidget* Window() override;

    // --- commands (GUI thread) ---
    // Runs one command. While a long command keeps the GUI thread in a
    // local event loop, other commands wait for it (they are posted again).
    void OnCommand(int id);
    // GUI thread: the exit steps of "E&xit" at once, also while another
    // command or a dialog is still open (their loops end): a quit asked for
    // from outside the program.
    void ExitNow();
    // Whether the exit steps ran: a loop that starts after them (an exit
    // chosen while the start-up still waited in a dialog) must not run.
    bool ExitRequested() const { return exitRequested_.load(); }
    // The popup's state: "&Open..." enabled while mounted, "Work Offline"
    // checked while offline, "&Open..." the default item.
    void PrepareMenu();
    // The tray host restarted: the icon is added again.
    void OnTaskbarCreated();
    QMenu* Menu() const { return menu_; }
    QAction* MenuAction(int id) const;
    CConsoleLogDlg* LogWindow() const { return logWindow_.get(); }

    // --- refresh thread ---
    void StartRefreshThread();
    // Any thread but the refresh thread; returns once it ended.
    void StopRefreshThread();
    // The steps of one refresh pass (refresh thread; tests call them).
    void UpdateTrayStatus();
    void OnPeriodicCheck();
    void AutoSync();
    std::int64_t LastSyncTime() const { return lastSync_.load(); }
    std::string StatusText() const;

private:
    void OnFileOpen();
    void OnWorkOffline();
    void OnSynchronize();
    void OnLogMonitor();
    void OnAppExit();
    void OnToggleLogWhenStartup();
    void OnRestartService();
    void CloseDialog(int code);
    void OpenLogWindowAtStartup();
    std::unique_ptr<CConsoleLogDlg> MakeLogWindow();
    // Runs work off the GUI thread while the GUI keeps serving (menu
    // disabled); other commands wait until it is done. Everything that may
    // wait for the engine lock, a phone or another process goes through it.
    void RunExclusive(const std::function<void()>& work);
    int RunAddDriveDialog(std::string& drive);
    std::shared_ptr<CFileDeviceDriver> Driver();
    std::int64_t Now() const;
    bool WaitRefresh(int ms);
    void TrayRefreshThreadProc();

    MainDlgServices services_;
    std::unique_ptr<QWidget> window_;
    QMenu* menu_ = nullptr; // owned by window_
    std::unique_ptr<ui::CTrayIconRecord> tray_;

    std::atomic<bool> busy_{false};
    std::atomic<bool> refreshRunning_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> offline_{false};
    std::atomic<bool> mounted_{false};
    std::atomic<bool> logAtStartup_{false};
    std::atomic<std::int64_t> lastSync_{0};
    std::atomic<bool> exitRequested_{false};
    int commandDepth_ = 0;   // GUI thread: commands running (nested in modal loops)
    int exclusiveDepth_ = 0; // GUI thread: RunExclusive calls running

    std::unique_ptr<CConsoleLogDlg> logWindow_; // GUI thread

    mutable std::mutex statusMutex_;
    std::string statusText_;

    // Refresh thread only.
    int passCounter_ = 0;
    DWORD lastRate_ = 0;
    int animationIndex_ = 0;

    std::recursive_mutex driveStateMutex_;
    std::mutex refreshMutex_;
    std::condition_variable refreshWake_;
    std::thread refreshThread_;
};

} // namespace kestrune
