#pragma once
// The mail feed's service object: what kestrune creates on the bus and calls
// Startup, Shutdown and LaunchMonitor on. It owns the service manager and the
// open Sync Monitor, and runs every call on the main thread, so Startup,
// Shutdown, LaunchMonitor and the monitor's buttons never overlap. Destroying
// it stops every service and takes the monitor's window away.
#include "kestrunempipe/manager/CMailSyncService.h"
#include "kestrunempipe/monitor/CSyncListDlg.h"
#include "kestrunempipe/monitor/ISyncMonitorOwner.h"
#include "platform/win/WinTypes.h"

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

namespace kestrune::mpipe {

struct MailSyncServiceOptions {
    MailSyncServiceConfig manager;
    // What each new monitor reaches outside itself (its drive sync, opener...);
    // empty gives the real pieces without a drive sync.
    std::function<SyncMonitorConfig()> monitorConfig;
};

class MailSyncService final : public ISyncMonitorOwner {
public:
    explicit MailSyncService(MailSyncServiceOptions options);
    // Shutdown, then the monitor's window goes (on the main thread).
    ~MailSyncService() override;
    MailSyncService(const MailSyncService&) = delete;
    MailSyncService& operator=(const MailSyncService&) = delete;

    // (Re)starts every service from the feed accounts; S_OK.
    HRESULT Startup() override;
    // Stops every service and closes the service log; S_OK.
    HRESULT Shutdown() override;
    // Shows the Sync Monitor, or brings the open one to the front; S_OK.
    // Without a display nothing is shown.
    HRESULT LaunchMonitor();

    std::string GetLogPath() const override;
    void MonitorClosed() override;
    std::vector<CMailSyncService::ServiceEntry> GetServices() const override;

    // The open monitor, or null.
    CSyncListDlg* Monitor() const { return monitor_.data(); }
    CMailSyncService& Manager() { return manager_; }

private:
    void ShowMonitor();

    CMailSyncService manager_;
    std::function<SyncMonitorConfig()> monitorConfig_;
    QPointer<CSyncListDlg> monitor_;
};

} // namespace kestrune::mpipe
