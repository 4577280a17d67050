// The tray window's refresh thread: icon animation while busy, state icon
// and speed line, periodic drive sync and the mail feed's start.
#include "kestrune/app/tray/CMainDlg.h"

#include <chrono>

#include "kestrune/app/tray/DriveStateThread.h"
#include "kestrune/app/tray/TrayTexts.h"
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/LogException.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/ui/MessageBoxes.h"
#include "platform/win/MessageBox.h"
#include "resources/AppIcons.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

// Each animation frame lasts 1 s while busy, and an idle pass waits 0.5 s. After going online the
// window waits 10 s before queuing the refresh. The speed is checked on every 12th pass, and the
// mail feed starts after more than 60 s of drive inactivity.
constexpr int kAnimationMs = 1000;
constexpr int kPassMs = 500;
constexpr int kOnlineSettleMs = 10000;
constexpr int kPassesPerSpeedCheck = 12;
constexpr std::int64_t kMailFeedIdleSeconds = 60;

} // namespace

// Starting twice is a no-op while a thread exists. The running flag is set before the thread
// starts, so the loop does not exit on its first test. If the thread cannot be created, the flag
// is reset and the user sees an error box.
void CMainDlg::StartRefreshThread() {
    if (refreshThread_.joinable())
        return;
    refreshRunning_ = true;
    try {
        refreshThread_ = std::thread([this] { TrayRefreshThreadProc(); });
    } catch (...) {
        LogCurrentException("StartRefreshThread");
        refreshRunning_ = false;
        ui::MessageBoxes()->Show(nullptr, LoadResString(ids::IDS_PRODUCT_NAME),
                                 "Exception in Main Dialog Refresh Thread!",
                                 MB_TOPMOST | MB_ICONERROR);
    }
}

// Clearing busy_ first lets the animation loop fall through. The flag is changed under
// refreshMutex_ so a waiter cannot check the predicate, miss the notify and sleep its full time.
// Joining is skipped on the refresh thread itself, because a self-join throws std::system_error.
void CMainDlg::StopRefreshThread() {
    SetBusy(FALSE);
    {
        std::lock_guard lock(refreshMutex_);
        refreshRunning_ = false;
    }
    refreshWake_.notify_all();
    if (refreshThread_.joinable() && refreshThread_.get_id() != std::this_thread::get_id())
        refreshThread_.join();
}

// An injected Wait replaces the real one. Otherwise this returns true when the full time passed
// while still running, and false as soon as a stop was requested; wait_for yields the predicate,
// which is negated here.
bool CMainDlg::WaitRefresh(int ms) {
    if (services_.Wait)
        return services_.Wait(ms);
    std::unique_lock lock(refreshMutex_);
    return !refreshWake_.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return !refreshRunning_.load(); });
}

// The busy loop alternates icons: index 0 shows the connected icon, 1 shows the busy icon, and 2
// wraps back to 0. The reset after each idle pass makes the next animation start on the connected
// icon.
void CMainDlg::TrayRefreshThreadProc() {
    t_onRefreshThread = true;
    try {
        while (refreshRunning_) {
            while (refreshRunning_ && busy_) {
                if (animationIndex_ > 1)
                    animationIndex_ = 0;
                tray_->ChangeIcon(animationIndex_ == 0 ? icons::IDI_CONNECTED : icons::IDI_BUSY);
                ++animationIndex_;
                WaitRefresh(kAnimationMs);
            }
            UpdateTrayStatus();
            OnPeriodicCheck();
            WaitRefresh(kPassMs);
            animationIndex_ = 0;
        }
    } catch (...) {
        // The window goes on without animation, speed line and periodic sync.
        LogCurrentException("TrayRefreshThreadProc");
    }
}

// The icon priority is offline, then connected, then disconnected. passCounter_ is
// post-incremented, so calls where it reads 0 to 10 return early and the call reading 11 resets it
// and checks. A zero or unchanged rate leaves the tip alone. statusMutex_ guards statusText_
// against concurrent SetStatusText.
void CMainDlg::UpdateTrayStatus() {
    if (offline_)
        ShowOfflineIcon();
    else if (connected_)
        SetConnected();
    else
        SetDisconnected();

    auto driver = Driver();
    if (!driver)
        return;
    if (passCounter_++ < kPassesPerSpeedCheck - 1)
        return;
    passCounter_ = 0;
    const DWORD rate = driver->GetTransferRate();
    if (rate == 0 || rate == lastRate_)
        return;
    lastRate_ = rate;
    std::lock_guard lock(statusMutex_);
    tray_->ChangeIconAndTip(icons::IDI_CONNECTED, statusText_ + tray::FormatSpeedLine(rate));
}

// The comparison is strict. With SyncTime 1 (15 s), a check 15 s after the last sync does nothing
// and one at 16 s syncs. The mail feed needs the setting to be readable and nonzero, a driver, a
// mail feed and no feed already running.
void CMainDlg::OnPeriodicCheck() {
    CSystemProperties& props = CSystemProperties::Instance();
    DWORD syncTime = 0;
    if (SUCCEEDED(props.GetSyncTime(syncTime, HKEY_CURRENT_USER))) {
        const std::int64_t interval = tray::PeriodicSyncSeconds(syncTime);
        if (interval > 0 && Now() - lastSync_ > interval)
            AutoSync();
    }

    DWORD mailAtStartup = 0;
    if (FAILED(props.GetMailSyncWhenStartup(mailAtStartup, HKEY_CURRENT_USER)) ||
        mailAtStartup == 0)
        return;
    auto driver = Driver();
    if (!driver || services_.MailFeed == nullptr || services_.MailFeed->IsMailSyncRunning(*driver))
        return;
    if (Now() - driver->GetLastActivityTime() > kMailFeedIdleSeconds)
        services_.MailFeed->StartMailSync(*driver);
}

// If AssignDrive fails, this returns before lastSync_ is updated, so the next periodic check tries
// again. An exception from the start leaves the thread-local flag cleared and propagates out of
// the refresh loop. offline_ is cleared only after the start succeeded.
void CMainDlg::AutoSync() {
    const std::string title = LoadResString(ids::IDS_SYNCHRONIZING_DRIVE);
    if (offline_) {
        CApplicationLog::Instance().Write("SYSTEM: Activating online mode...");
        // The add-drive dialog may be needed: asked for before taking the
        // drive-state lock, which the GUI thread may be waiting for.
        if (!mounted_ && !AssignDrive())
            return;
        {
            auto lock = LockDriveState();
            t_mustNotWaitForGui = true;
            try {
                StartFileSystemService();
            } catch (...) {
                t_mustNotWaitForGui = false;
                throw;
            }
            t_mustNotWaitForGui = false;
            offline_ = false;
        }
        WaitRefresh(kOnlineSettleMs);
    }
    if (auto driver = Driver())
        driver->QueueFileCommand(std::make_unique<CRefreshDirectoryCommand>(driver.get(), title));
    lastSync_ = Now();
}

} // namespace kestrune
