#pragma once
// The files through which a driver service and the service manager meet,
// both in the runtime folder:
//   <name>.pid     the running service's process id; the service holds a
//                  write lock on it for as long as it runs, so the kernel
//                  frees it when the process ends, also after a crash;
//   <name>.status  one line: "START_PENDING <wait hint ms> <checkpoint>",
//                  "RUNNING" or "STOPPED <exit code>".
#include "platform/services/ServiceTypes.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace kestrune::services {

// A service name usable as a registry key name and a file name: 1 to 256
// characters, none of them "/", "\", a control character or a blank, and
// not "." or "..".
bool IsValidServiceName(const std::string& name);

std::string ServicePidPath(const std::string& name);
std::string ServiceStatusPath(const std::string& name);

// The process that holds the lock on the pid file, or nullopt when none
// does (the service is not running).
std::optional<pid_t> ServiceLockHolder(const std::string& name);

std::string FormatServiceStatus(const ServiceStatus& status);
// nullopt for a line of another form.
std::optional<ServiceStatus> ParseServiceStatus(const std::string& line);

// Reads / replaces (atomically) the status file.
std::optional<ServiceStatus> ReadServiceStatusFile(const std::string& name);
bool WriteServiceStatusFile(const std::string& name, const ServiceStatus& status);

} // namespace kestrune::services
