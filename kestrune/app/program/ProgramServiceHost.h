#pragma once
// The file-system service's host in the kestrune program: the main
// window's drive questions, the Drive setting, the phone link's driver.
#include "kestrune/app/startup/IFileSystemServiceHost.h"
#include "kestrune/app/startup/ModuleParts.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"

namespace kestrune::program {

class ProgramServiceHost : public startup::IFileSystemServiceHost {
public:
    explicit ProgramServiceHost(startup::IMainWindow& window) : window_(window) {}

    BOOL IsDriveMounted(std::string& drive) override { return window_.IsDriveMounted(drive); }
    BOOL AssignDrive() override { return window_.AssignDrive(); }
    bool ReadDrive(std::string& drive) override;
    std::unique_ptr<CFileDeviceDriver> CreateDriver(IConnectionDisplay* display,
                                                    char letter) override;
    // Logged and written to standard error: there is no window to show it.
    void ShowErrorBox(const std::string& text) override;
    // Before the request loop stops, so the feed's last writes to the
    // drive are still served.
    void StopMailSync(CFileDeviceDriver& driver) override { driver.StopMailSync(); }

private:
    startup::IMainWindow& window_;
};

} // namespace kestrune::program
