#pragma once
// A sync service: the worker of one feed account of one folder of the drive.
// The service manager creates it, calls Init, runs Run on a thread of its own
// and calls Stop at Shutdown; the Sync Monitor reads folder, type, state and
// next sync time while Run works.
#include "kestrunempipe/sync/SyncState.h"

#include <cstdint>
#include <string>

namespace kestrune::mpipe {

class ISyncService {
public:
    virtual ~ISyncService() = default;
    // The thread body: 1 after a normal end, 0 when the drive letter is
    // missing or after a caught failure.
    virtual int Run() = 0;
    // Asks the service to end; Run returns when its current wait is over.
    virtual void Stop() = 0;
    // Prepares the service; false when it cannot run.
    virtual bool Init() = 0;
    // Drive-less (\Mail\Inbox) until Run begins, then with the drive (K:\Mail\Inbox).
    virtual std::string GetFolder() const = 0;
    virtual SyncServiceType GetType() const = 0;
    virtual SyncState GetState() const = 0;
    // Seconds since 1970; 0 for none.
    virtual std::int64_t GetNextSyncTime() const = 0;
};

} // namespace kestrune::mpipe
