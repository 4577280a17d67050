/*
 * Installs and starts the two driver services through an IServiceManager; the start wait reads
 * time and sleeps only through an IStartupClock. Each step logs its failure and returns FALSE.
 * StartDriverServices chains the two services, so the second is tried only after the first runs.
 */
#include "kestrune/app/startup/DriverServices.h"

#include "platform/win/Win32Error.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrune::startup {

using namespace services;

namespace {

class SteadyClock : public IStartupClock {
public:
    // Milliseconds since the steady clock's epoch; only the difference between two readings means
    // anything.
    std::uint64_t NowMs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void SleepMs(DWORD ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

} // namespace

IStartupClock& SystemStartupClock() {
    // One shared instance, made on the first call.
    static SteadyClock clock;
    return clock;
}

BOOL InstallAndStartDriverService(const std::string& name, const std::string& displayName,
                                  DriverServiceContext& c) {
    const std::string driverPath = c.ProgramFolder + "/" + name;
    IServiceManager& m = c.Manager;

    // The entries are only read; an entry that is missing is made, which
    // takes the right to write them (the installation's, usually).
    if (!m.OpenManager(SC_MANAGER_CONNECT)) {
        c.Log.Write("Fatal error, cannot open service manager (%x)! Check your installation and "
                    "your user access rights.",
                    GetLastError());
        return FALSE;
    }
    if (!m.OpenService(name, SERVICE_START | SERVICE_QUERY_STATUS)) {
        ServiceConfig config;
        config.Name = name;
        config.DisplayName = displayName;
        config.ServiceType = SERVICE_KERNEL_DRIVER;
        config.StartType = SERVICE_DEMAND_START;
        config.ErrorControl = SERVICE_ERROR_NORMAL;
        config.BinaryPath = driverPath;
        // The last error is read first, before the next calls replace it. Any other error, or a
        // manager that will not open with create rights, fails the start.
        if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST ||
            !m.OpenManager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE) ||
            !m.CreateService(config)) {
            c.Log.Write("SYSTEM: Fatal error, cannot open service %s (%x)! Check your installation "
                        "and your user access rights.",
                        name.c_str(), GetLastError());
            return FALSE;
        }
    }
    if (!m.StartService(name) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        c.Log.Write("SYSTEM: Fatal error, cannot start service %s (%x)! Check your installation "
                    "and your user access rights.",
                    name.c_str(), GetLastError());
        return FALSE;
    }
    ServiceStatus status;
    if (!m.QueryStatus(name, status)) {
        c.Log.Write("SYSTEM: Fatal error, cannot query service status (%x)!", GetLastError());
        return FALSE;
    }

    std::uint64_t lastProgress = c.Clock.NowMs();
    DWORD checkPoint = status.CheckPoint;
    while (status.CurrentState == SERVICE_START_PENDING) {
        // Examples: a wait hint of 30000 ms gives 3000 ms rounds, a hint of 0 gives 1000 ms, and
        // 200000 gives 10000 ms.
        const DWORD wait = std::clamp<DWORD>(status.WaitHint / 10, 1000, 10000);
        c.Clock.SleepMs(wait);
        // A failed query ends the wait, and the state check below decides the result.
        if (!m.QueryStatus(name, status))
            break;
        // A growing checkpoint restarts the timer. With a wait hint of 0, the first round without
        // growth already gives up, since at least 1000 ms have passed.
        if (status.CheckPoint > checkPoint) {
            lastProgress = c.Clock.NowMs();
            checkPoint = status.CheckPoint;
        } else if (c.Clock.NowMs() - lastProgress > status.WaitHint) {
            break;
        }
    }

    // Any state other than running after the wait, including one still pending, is a failure that
    // is logged with its state and exit code.
    if (status.CurrentState == SERVICE_RUNNING) {
        c.Log.Write("SYSTEM: Started %s service successfully.", name.c_str());
        return TRUE;
    }
    c.Log.Write("SYSTEM: Fatal error, service %s not started (%x)! Current state: %u, exit code: "
                "%u.",
                name.c_str(), GetLastError(), status.CurrentState, status.Win32ExitCode);
    return FALSE;
}

BOOL StartDriverServices(DriverServiceContext& context) {
    // && stops at the first failure, so kestrunefd is never started without kestrunefsd running.
    return InstallAndStartDriverService(kFileSystemServiceName, kDriverServiceDisplayName,
                                        context) &&
           InstallAndStartDriverService(kFileDiskServiceName, kDriverServiceDisplayName, context);
}

} // namespace kestrune::startup
