#pragma once
// The service control manager of this system: service entries are keys
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name> (values Type,
// Start, ErrorControl, ImagePath, DisplayName); StartService launches the
// entry's program detached (a session of its own, no arguments, standard
// output and error appended to <name>.log in the state folder) and waits
// until it has claimed its name (ServiceDaemon) or ended; the state comes
// from the files ServiceFiles.h describes. A service outlives the program
// that started it, as a driver does.
//
// Only a manager opened with SC_MANAGER_CREATE_SERVICE writes the machine
// hive (CreateService); every other call only reads it. StartService runs
// no program that anyone but root (or, in a set-up of the user's own, that
// user) could change or put in its place (paths::IsTrustedPath): it says why
// on the error output and fails with ERROR_ACCESS_DENIED.
#include "platform/services/IServiceManager.h"

#include <chrono>
#include <string>

namespace kestrune::services {

inline constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

class ServiceManager : public IServiceManager {
public:
    explicit ServiceManager(std::chrono::milliseconds claimTimeout = std::chrono::seconds(10))
        : claimTimeout_(claimTimeout) {}

    BOOL OpenManager(DWORD access) override;
    BOOL OpenService(const std::string& name, DWORD access) override;
    BOOL CreateService(const ServiceConfig& config) override;
    BOOL StartService(const std::string& name) override;
    BOOL QueryStatus(const std::string& name, ServiceStatus& status) override;

private:
    std::chrono::milliseconds claimTimeout_;
    bool open_ = false;
    bool canCreate_ = false; // opened with SC_MANAGER_CREATE_SERVICE
};

} // namespace kestrune::services
