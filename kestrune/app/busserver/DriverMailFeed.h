#pragma once
// The tray window's mail-feed commands carried out by the driver link's
// mail-feed client.
#include "kestrune/app/tray/IMailFeedControl.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"

namespace kestrune::busserver {

class DriverMailFeed final : public IMailFeedControl {
public:
    BOOL IsMailSyncRunning(CFileDeviceDriver& driver) override {
        return driver.IsMailSyncRunning();
    }
    void StartMailSync(CFileDeviceDriver& driver) override { driver.StartMailSync(); }
    void StopMailSync(CFileDeviceDriver& driver) override { driver.StopMailSync(); }
    void LaunchMailSyncMonitor(CFileDeviceDriver& driver) override {
        driver.LaunchMailSyncMonitor();
    }
};

} // namespace kestrune::busserver
