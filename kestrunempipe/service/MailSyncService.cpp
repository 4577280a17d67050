/*
 * Runs each call through RunOnMainThread, where it drives the manager or the single Sync Monitor.
 * The monitor is held by a QPointer that MonitorClosed clears, so a closed monitor is made anew on
 * the next launch.
 */
#include "kestrunempipe/service/MailSyncService.h"

#include "kestrunempipe/service/MainThread.h"
#include "platform/win/HResult.h"

namespace kestrune::mpipe {

MailSyncService::MailSyncService(MailSyncServiceOptions options)
    : manager_(std::move(options.manager)), monitorConfig_(std::move(options.monitorConfig)) {}

MailSyncService::~MailSyncService() {
    // The manager shuts down before the window is deleted; if the monitor is already gone, data()
    // is null and the delete does nothing.
    RunOnMainThread([this] {
        manager_.Shutdown();
        // The window goes; the monitor is not told, its owner is going.
        delete monitor_.data();
    });
}

HRESULT MailSyncService::Startup() {
    RunOnMainThread([this] { manager_.Startup(); });
    return S_OK;
}

HRESULT MailSyncService::Shutdown() {
    RunOnMainThread([this] { manager_.Shutdown(); });
    return S_OK;
}

HRESULT MailSyncService::LaunchMonitor() {
    RunOnMainThread([this] { ShowMonitor(); });
    return S_OK;
}

void MailSyncService::ShowMonitor() {
    // An open monitor is only brought forward, never made a second time.
    if (CSyncListDlg* open = monitor_.data()) {
        if (open->isMinimized())
            open->showNormal();
        else
            open->raise();
        open->activateWindow();
        return;
    }
    // Without a QApplication no window is made, yet LaunchMonitor still returns S_OK.
    if (!CanShowWindows())
        return;
    // Without a monitorConfig function the monitor gets a default SyncMonitorConfig.
    monitor_ = new CSyncListDlg(*this, monitorConfig_ ? monitorConfig_() : SyncMonitorConfig{});
    monitor_->show();
}

std::string MailSyncService::GetLogPath() const {
    return manager_.GetLogPath();
}

void MailSyncService::MonitorClosed() {
    monitor_.clear();
}

std::vector<CMailSyncService::ServiceEntry> MailSyncService::GetServices() const {
    return manager_.GetServices();
}

} // namespace kestrune::mpipe
