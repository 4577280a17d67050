#pragma once
// The objects of one kestrune process and the steps of its start: the Qt
// application (only for a full start and an image creation, so that the
// registration words need no display), the tray window, the file-system
// service's controller with the GUI thread's timers, the drive image and
// the module that runs them. Destroyed in the reverse order: the service
// stops before the tray window goes. Started by the session bus
// ("-Embedding"), it also ends 5 s after the last client let go while it
// serves no drive.
#include <memory>

#include "kestrune/app/busserver/DriverMailFeed.h"
#include "kestrune/app/busserver/FileSystemClassObjects.h"
#include "kestrune/app/dialogs/PlatformDriveImage.h"
#include "kestrune/app/program/ProgramServiceControl.h"
#include "kestrune/app/program/ProgramServiceHost.h"
#include "kestrune/app/program/TrayMainWindow.h"
#include "kestrune/app/startup/KestruneWinMain.h"
#include "kestrune/app/ui/QtTimerService.h"
#include "platform/bus/ExeModule.h"

class QApplication;

namespace kestrune::program {

class ProgramProcess : public startup::IProcessSteps {
public:
    ProgramProcess(int& argc, char** argv);
    ~ProgramProcess() override;
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    int CreateImage() override;
    void EnableLogWhenStartup() override;
    void Log(const char* line) override;
    BOOL StartDriverServices() override;
    startup::IMainWindow* MakeMainDialog() override;
    BOOL AcquireSemaphore() override;
    startup::CRozazurAzuvAvaModule& Module() override;

private:
    void MakeApplication();
    // A quit signal: the tray's exit steps while the loop runs; later ones
    // leave the bounded wait after the loop to the module.
    void OnQuitSignal();

    // Started by the session bus for a client: the program then ends once it
    // serves no drive and no client for the idle time.
    bool StartedForTheBus() const;
    void StartIdleMonitor();

    int& argc_;
    char** argv_;
    std::unique_ptr<bus::ExeModule> idle_; // only when started for the bus
    std::unique_ptr<QApplication> app_;
    bool loopEnded_ = false; // GUI thread
    bool waitCutLogged_ = false;
    ui::QtTimerService timers_;
    PlatformDriveImage driveImage_;
    busserver::DriverMailFeed mailFeed_;
    std::unique_ptr<TrayMainWindow> window_;
    std::unique_ptr<ProgramServiceHost> host_;
    std::unique_ptr<startup::ServiceController> controller_;
    std::unique_ptr<ProgramServiceControl> control_;
    std::unique_ptr<busserver::FileSystemClassObjects> classes_;
    std::unique_ptr<startup::CRozazurAzuvAvaModule> module_;
};

// The tray window of the running program (null before the full start made
// it and in every other kind of start). GUI thread.
CMainDlg* MainDialog();

} // namespace kestrune::program
