// The tray window's commands, its menu state and the add-drive dialog.
#include "kestrune/app/tray/CMainDlg.h"
#include "kestrune/app/tray/DriveStateThread.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <condition_variable>

#include "kestrune/app/dialogs/CAboutDlg.h"
#include "kestrune/app/dialogs/CAddDriveDlg.h"
#include "kestrune/app/dialogs/CConsoleLogDlg.h"
#include "kestrune/app/dialogs/CServicesShutdownDlg.h"
#include "kestrune/app/dialogs/CSystemPropertyDlg.h"
#include "kestrune/app/tray/TrayCommands.h"
#include "kestrune/app/tray/TrayTexts.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/ui/GuiThread.h"
#include "resources/AppIcons.h"

namespace kestrune {

thread_local bool t_mustNotWaitForGui = false;
thread_local bool t_onRefreshThread = false;

namespace {

constexpr int kRetryCommandMs = 100;

// Commands that change the mount, offline or service state. Run from inside
// another command's modal dialog they would wait for state the outer
// command holds, so they wait until it returned.
bool ChangesDriveState(int id) {
    switch (id) {
    case tray::ID_WORK_OFFLINE:
    case tray::ID_CHOOSE_DRIVE:
    case tray::ID_UNMOUNT:
    case tray::ID_OPTIONS:
    case tray::ID_RESTART_SERVICE:
    case tray::ID_APP_EXIT:
        return true;
    default:
        return false;
    }
}

} // namespace

void CMainDlg::OnCommand(int id) {
    if (exclusiveDepth_ > 0 || (commandDepth_ > 0 && ChangesDriveState(id))) {
        // A long command is still running in a local event loop, or a
        // command's modal dialog is open: this one runs once it is done.
        QTimer::singleShot(kRetryCommandMs, window_.get(), [this, id] { OnCommand(id); });
        return;
    }
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(commandDepth_);
    switch (id) {
    case tray::ID_FILE_OPEN:
        OnFileOpen();
        break;
    case tray::ID_WORK_OFFLINE:
        OnWorkOffline();
        break;
    case tray::ID_PHONE_CONNECT:
        services_.StartConnectionManager();
        break;
    case tray::ID_SYNCHRONIZE:
        OnSynchronize();
        break;
    case tray::ID_LOG_MONITOR:
        OnLogMonitor();
        break;
    case tray::ID_OPTIONS: {
        CSystemPropertyDlg dialog(this);
        dialog.DoModal(window_.get());
        break;
    }
    case tray::ID_HELP_WEBSITE:
        services_.OpenUrl(tray::HelpPageAddress());
        break;
    case tray::ID_APP_EXIT:
        OnAppExit();
        break;
    case tray::ID_APP_ABOUT:
        CAboutDlg().DoModal(window_.get());
        break;
    case tray::ID_CHOOSE_DRIVE:
        AssignDrive();
        break;
    case tray::ID_UNMOUNT:
        RunExclusive([this] { UnmountDrive(); });
        break;
    case tray::ID_TOGGLE_LOG_STARTUP:
        OnToggleLogWhenStartup();
        break;
    case tray::ID_RESTART_SERVICE:
        OnRestartService();
        break;
    case tray::ID_OK:
        if (window_)
            window_->hide();
        break;
    case tray::ID_CANCEL:
        CloseDialog(tray::ID_CANCEL);
        break;
    default: // 32798 and anything unknown: nothing
        break;
    }
}

void CMainDlg::PrepareMenu() {
    if (QAction* open = MenuAction(tray::ID_FILE_OPEN)) {
        open->setEnabled(mounted_.load());
        menu_->setDefaultAction(open);
    }
    if (QAction* offline = MenuAction(tray::ID_WORK_OFFLINE))
        offline->setChecked(offline_.load());
}

void CMainDlg::OnTaskbarCreated() {
    tray_->AddIcon(connected_ ? icons::IDI_CONNECTED : icons::IDI_NO_PHONE, StatusText());
}

void CMainDlg::RunExclusive(const std::function<void()>& work) {
    // Nested only by an exit asked for from outside while a command runs.
    struct Exclusive {
        CMainDlg& dlg;
        explicit Exclusive(CMainDlg& d) : dlg(d) {
            if (dlg.exclusiveDepth_++ == 0 && dlg.menu_ != nullptr)
                dlg.menu_->setEnabled(false);
        }
        ~Exclusive() {
            if (--dlg.exclusiveDepth_ == 0 && dlg.menu_ != nullptr)
                dlg.menu_->setEnabled(true);
        }
    } exclusive(*this);
    ui::RunWithLocalEventLoop(work);
}

void CMainDlg::OnFileOpen() {
    // Finding the phones' folders takes the engine lock, which a transfer
    // holds for as long as it runs.
    RunExclusive([this] {
        auto driver = Driver();
        services_.OpenDrive(driver.get());
    });
}

void CMainDlg::OnWorkOffline() {
    CApplicationLog& log = CApplicationLog::Instance();
    if (offline_) {
        log.Write("SYSTEM: Activating online mode...");
        if (mounted_ || AssignDrive()) {
            // The start lists the phones.
            RunExclusive([this] {
                auto lock = LockDriveState();
                StartFileSystemService();
                offline_ = false;
            });
        }
        return;
    }
    log.Write("SYSTEM: Activating offline mode...");
    std::shared_ptr<CServicesShutdownDlg> dialog = ShowServicesShutdownDialog();
    if (dialog)
        dialog->SetRange(1, 10);
    // The idle wait can take many seconds, and the stop waits for the
    // request being served: both run on a helper while the windows stay
    // responsive.
    RunExclusive([&] {
        {
            std::shared_ptr<CFileDeviceDriver> driver = Driver();
            // An exit asked for meanwhile (a quit signal) ends the wait: the
            // exit's own wait follows.
            while (!CFileDeviceDriver::CheckIdle(driver.get(), dialog.get()) && !exitRequested_) {
            }
        } // the service's stop waits for every holder of the driver link
        auto lock = LockDriveState();
        ShowOfflineIcon();
        services_.Service->StopFileSystemService();
        offline_ = true;
    });
    if (dialog && !dialog->IsCancelled())
        dialog->EndDialog(1);
}

void CMainDlg::OnSynchronize() {
    // Starting the mail feed's monitor may have the bus start the feed.
    RunExclusive([this] {
        auto driver = Driver();
        if (driver && services_.MailFeed != nullptr)
            services_.MailFeed->LaunchMailSyncMonitor(*driver);
    });
}

void CMainDlg::OnLogMonitor() {
    CApplicationLog& log = CApplicationLog::Instance();
    if (logWindow_ && logWindow_->Window() != nullptr) {
        QWidget* window = logWindow_->Window();
        if (window->isMinimized())
            window->showNormal();
        else
            window->raise();
        window->activateWindow();
    } else {
        auto window = MakeLogWindow();
        if (!window)
            return;
        log.Enable(TRUE);
        window->Window()->showNormal();
        logWindow_ = std::move(window);
    }
    log.Write("SYSTEM: Log window launched.");
}

void CMainDlg::OpenLogWindowAtStartup() {
    DWORD logAtStartup = 0;
    if (FAILED(CSystemProperties::Instance().GetLogWhenStartup(logAtStartup, HKEY_CURRENT_USER)) ||
        logAtStartup == 0)
        return;
    logAtStartup_ = true;
    auto window = MakeLogWindow();
    if (!window)
        return;
    window->Window()->showMinimized();
    CApplicationLog::Instance().Enable(TRUE);
    logWindow_ = std::move(window);
}

std::unique_ptr<CConsoleLogDlg> CMainDlg::MakeLogWindow() {
    auto window = std::make_unique<CConsoleLogDlg>(this);
    if (services_.LogEcho)
        window->SetEcho(services_.LogEcho);
    if (!window->Create())
        return nullptr;
    return window;
}

void CMainDlg::OnToggleLogWhenStartup() {
    logAtStartup_ = !logAtStartup_;
    CSystemProperties::Instance().SetLogWhenStartup(logAtStartup_ ? 1 : 0);
}

void CMainDlg::OnRestartService() {
    // The restart waits for an idle drive and ends the request thread: it
    // runs on a helper, never on the thread that asked for it.
    RunExclusive([this] {
        auto lock = LockDriveState();
        services_.Service->RestartFileSystemService();
    });
}

void CMainDlg::OnAppExit() {
    // The sync runs once, on a helper: a quit from outside that comes while
    // it runs takes the remaining steps at once.
    if (!exitRequested_.exchange(true))
        RunExclusive([this] {
            if (auto driver = Driver())
                driver->SyncBeforeExit();
        });
    StopRefreshThread();
    tray_->RemoveIcon();
    if (logWindow_ && logWindow_->Window() != nullptr)
        logWindow_->Window()->showMinimized();
    CloseDialog(1);
}

void CMainDlg::ExitNow() {
    // The exit's own steps never wait for the GUI thread; its quit ends the
    // loops of a command or dialog still open, which then unwind.
    OnAppExit();
}

void CMainDlg::CloseDialog(int code) {
    if (window_)
        window_->hide();
    services_.Quit(code);
}

BOOL CMainDlg::AssignDrive() {
    std::string drive;
    IsDriveMounted(drive);
    DWORD mountAtStartup = 0;
    if (!drive.empty() &&
        SUCCEEDED(
            CSystemProperties::Instance().GetMountWhenStartup(mountAtStartup, HKEY_CURRENT_USER)) &&
        mountAtStartup != 0) {
        CAddDriveDlg silent(this, drive);
        BOOL mounted = FALSE;
        // The virtual disk is another process (off the window thread).
        ui::RunWithLocalEventLoop([&] { mounted = silent.MountStoredDrive(); });
        if (mounted)
            return TRUE;
    }
    if (RunAddDriveDialog(drive) != CAddDriveDlg::END_MOUNTED)
        return FALSE;
    SetDrive(drive);
    return TRUE;
}

int CMainDlg::RunAddDriveDialog(std::string& drive) {
    auto run = [this](std::string& d) {
        if (services_.RunAddDriveDialog)
            return services_.RunAddDriveDialog(d);
        CAddDriveDlg dialog(this, d);
        return dialog.DoModal(window_.get());
    };
    if (ui::IsGuiThread())
        return run(drive);
    if (t_mustNotWaitForGui)
        return CAddDriveDlg::END_CANCELLED;

    // Windows belong to the GUI thread: the dialog runs there while this
    // thread waits, giving up when the refresh thread is asked to stop.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int code = CAddDriveDlg::END_CANCELLED;
        std::string drive;
    };
    auto outcome = std::make_shared<Outcome>();
    outcome->drive = drive;
    const bool posted = ui::PostToGuiThread([outcome, run] {
        std::string d;
        {
            std::lock_guard lock(outcome->mutex);
            d = outcome->drive;
        }
        const int code = run(d);
        std::lock_guard lock(outcome->mutex);
        outcome->code = code;
        outcome->drive = d;
        outcome->finished = true;
        outcome->done.notify_all();
    });
    if (!posted)
        return CAddDriveDlg::END_CANCELLED;
    std::unique_lock lock(outcome->mutex);
    while (!outcome->finished) {
        if (t_onRefreshThread && !refreshRunning_)
            return CAddDriveDlg::END_CANCELLED;
        outcome->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    drive = outcome->drive;
    return outcome->code;
}

} // namespace kestrune
