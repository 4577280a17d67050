#pragma once
// What the Sync Monitor asks of the service manager object that opened it:
// the running services to list, Startup and Shutdown for "Start All" and
// "Stop All", the path of the service log for "Log", and the word that the
// monitor has closed so that the next LaunchMonitor makes a new one.
#include "kestrunempipe/manager/CMailSyncService.h"
#include "platform/win/WinTypes.h"

#include <string>
#include <vector>

namespace kestrune::mpipe {

class ISyncMonitorOwner {
public:
    virtual ~ISyncMonitorOwner() = default;
    virtual HRESULT Startup() = 0;
    virtual HRESULT Shutdown() = 0;
    // Empty when this owner did not open the service log itself.
    virtual std::string GetLogPath() const = 0;
    virtual void MonitorClosed() = 0;
    // The running services in the manager's order.
    virtual std::vector<CMailSyncService::ServiceEntry> GetServices() const = 0;
};

} // namespace kestrune::mpipe
