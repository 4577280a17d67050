#pragma once
// The service control manager as the program sees it: the entries of the
// driver services and their start and state. Every call returns FALSE with
// the Win32 error as the last error (GetLastError) when it fails.
//
// A caller opens the manager once, then names the service in each call; a
// service must have been opened or created before it is started or
// queried.
#include "platform/services/ServiceTypes.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune::services {

class IServiceManager {
public:
    virtual ~IServiceManager() = default;

    // Connects with the access asked for; 5 when write access
    // (SC_MANAGER_CREATE_SERVICE) is asked for and the machine's entries
    // cannot be written.
    virtual BOOL OpenManager(DWORD access) = 0;
    // 1060 when the service has no entry.
    virtual BOOL OpenService(const std::string& name, DWORD access) = 0;
    // 1073 when the service has an entry already; 5 unless the manager was
    // opened with SC_MANAGER_CREATE_SERVICE.
    virtual BOOL CreateService(const ServiceConfig& config) = 0;
    // Starts the service's program without arguments. 1056 when it runs.
    virtual BOOL StartService(const std::string& name) = 0;
    virtual BOOL QueryStatus(const std::string& name, ServiceStatus& status) = 0;
};

} // namespace kestrune::services
