#pragma once
// The tray window's start, stop and restart of the file-system service,
// carried out by the program's service controller. A restart starts the
// service again with the main window's connection display.
#include <functional>

#include "kestrune/app/startup/ServiceController.h"
#include "kestrune/app/tray/IFileSystemServiceControl.h"

namespace kestrune::program {

class ProgramServiceControl : public IFileSystemServiceControl {
public:
    ProgramServiceControl(startup::ServiceController& controller,
                          std::function<IConnectionDisplay*()> mainDisplay)
        : controller_(controller), mainDisplay_(std::move(mainDisplay)) {}

    void StartFileSystemService(IConnectionDisplay* display) override {
        controller_.Start(display);
    }
    void StopFileSystemService() override { controller_.Stop(); }
    void RestartFileSystemService() override { controller_.Restart(mainDisplay_()); }
    std::shared_ptr<CFileDeviceDriver> GetDriver() override { return controller_.Driver(); }

private:
    startup::ServiceController& controller_;
    std::function<IConnectionDisplay*()> mainDisplay_;
};

} // namespace kestrune::program
