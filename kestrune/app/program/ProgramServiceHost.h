#pragma once
// The file-system service's host in the kestrune program: the main
// window's drive questions, the Drive setting, the phone link's driver with
// the GUI thread's LockRefresh timer, and the error boxes.
#include "kestrune/app/startup/IFileSystemServiceHost.h"
#include "kestrune/app/startup/ModuleParts.h"
#include "kestrune/core/driver/ITimerService.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"

namespace kestrune::program {

class ProgramServiceHost : public startup::IFileSystemServiceHost {
public:
    ProgramServiceHost(startup::IMainWindow& window, ITimerService& timers)
        : window_(window), timers_(timers) {}

    BOOL IsDriveMounted(std::string& drive) override { return window_.IsDriveMounted(drive); }
    BOOL AssignDrive() override { return window_.AssignDrive(); }
    bool ReadDrive(std::string& drive) override;
    std::unique_ptr<CFileDeviceDriver> CreateDriver(IConnectionDisplay* display,
                                                    char letter) override;
    // A topmost error box of its own that does not hold up the caller.
    void ShowErrorBox(const std::string& text) override;
    // Before the request loop stops, so the feed's last writes to the
    // drive are still served.
    void StopMailSync(CFileDeviceDriver& driver) override { driver.StopMailSync(); }

private:
    startup::IMainWindow& window_;
    ITimerService& timers_;
};

} // namespace kestrune::program
