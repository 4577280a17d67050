#pragma once
// Values of the service control manager as the driver services use them:
// access rights, service types, start types, states and error codes keep
// the numbers they have on Windows.
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune::services {

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
constexpr DWORD SERVICE_DEMAND_START = 0x00000003;
constexpr DWORD SERVICE_ERROR_NORMAL = 0x00000001;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;

constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

// What QueryStatus reports of a service.
struct ServiceStatus {
    DWORD CurrentState = SERVICE_STOPPED;
    DWORD Win32ExitCode = 0;
    DWORD CheckPoint = 0;
    DWORD WaitHint = 0;
};

// What CreateService writes into the service's entry.
struct ServiceConfig {
    std::string Name;
    std::string DisplayName;
    DWORD ServiceType = SERVICE_KERNEL_DRIVER;
    DWORD StartType = SERVICE_DEMAND_START;
    DWORD ErrorControl = SERVICE_ERROR_NORMAL;
    // The program the service runs.
    std::string BinaryPath;
};

} // namespace kestrune::services
