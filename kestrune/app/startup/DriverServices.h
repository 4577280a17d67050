#pragma once
// Installation and start of the two driver services, the file-system
// filter kestrunefsd and then the virtual disk kestrunefd, through the
// service manager. Each failure is logged; the caller goes on without the
// service.
#include "kestrune/core/log/CApplicationLog.h"
#include "platform/services/IServiceManager.h"
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>

namespace kestrune::startup {

inline constexpr const char* kFileSystemServiceName = "kestrunefsd";
inline constexpr const char* kFileDiskServiceName = "kestrunefd";
inline constexpr const char* kDriverServiceDisplayName = "Kestrune File System Service";

// The time the start waits by.
class IStartupClock {
public:
    virtual ~IStartupClock() = default;
    virtual std::uint64_t NowMs() = 0;
    virtual void SleepMs(DWORD ms) = 0;
};

// The steady clock with real sleeps.
IStartupClock& SystemStartupClock();

struct DriverServiceContext {
    services::IServiceManager& Manager;
    IStartupClock& Clock;
    CApplicationLog& Log;
    // The folder the service programs sit in (the program's own).
    std::string ProgramFolder;
};

// Makes sure the service has an entry (created for the program
// ProgramFolder/<name> when missing: the only write to the machine's
// entries, which an installation has made beforehand), starts it (already running counts as
// started) and waits while it reports a pending start: a tenth of its wait
// hint per round, 1 s to 10 s, giving up once more than the wait hint
// passed without its checkpoint growing. TRUE when it runs.
BOOL InstallAndStartDriverService(const std::string& name, const std::string& displayName,
                                  DriverServiceContext& context);

// kestrunefsd, then (only when that runs) kestrunefd; TRUE when both run.
BOOL StartDriverServices(DriverServiceContext& context);

} // namespace kestrune::startup
