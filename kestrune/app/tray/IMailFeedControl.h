#pragma once
// The mail feed as the tray window drives it through the driver link.
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileDeviceDriver;

class IMailFeedControl {
public:
    virtual ~IMailFeedControl() = default;

    // Whether the driver link's mail-feed client exists.
    virtual BOOL IsMailSyncRunning(CFileDeviceDriver& driver) = 0;
    virtual void StartMailSync(CFileDeviceDriver& driver) = 0;
    virtual void StopMailSync(CFileDeviceDriver& driver) = 0;
    // Opens the mail feed's Sync Monitor.
    virtual void LaunchMailSyncMonitor(CFileDeviceDriver& driver) = 0;
};

} // namespace kestrune
