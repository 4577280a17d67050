#pragma once
// kestrune's executable module: the registration words of the command
// line, and for every other start the run around the message loop: before
// it the main window, the file-system service and the class objects; after
// it the wait for an idle drive, the stop of the service, the revoke of the
// class objects and, last of all, the single-instance guard.
#include "kestrune/app/startup/ModuleParts.h"
#include "kestrune/app/startup/ServiceController.h"

#include <functional>
#include <memory>

namespace kestrune::startup {

struct ModuleParts {
    // Null on every start but the full one.
    IMainWindow* MainDialog = nullptr;
    ServiceController* Controller = nullptr;
    IClassObjects* Classes = nullptr;
    // Runs the message loop until the program is asked to quit.
    std::function<int()> MessageLoop;
    // Shows the services-shutdown dialog on a thread of its own; null when
    // it cannot be made.
    std::function<std::unique_ptr<IServicesShutdownDialog>()> ShowServicesShutdownDialog;
    std::function<void(DWORD ms)> Sleep;
    // Runs the wait for an idle drive before the service stops, so that the
    // shutdown dialog stays live while it runs (its Close ends the wait).
    // Null: the wait runs on the calling thread.
    std::function<void(const std::function<void()>& wait)> RunIdleWait;
    // Asked between the rounds of that wait: true ends it at once (a quit
    // that must not wait any longer). Null: the wait ends only by the idle
    // drive or the dialog.
    std::function<bool()> IdleWaitMustEnd;
    // Asked once the file-system service's start is over: true when a quit
    // was asked for meanwhile (it ended a dialog of that start). The class
    // objects are then not registered, since nothing will be served: the
    // exit steps follow at once, and a session bus that went away during
    // the start fails nothing. Null: never.
    std::function<bool()> QuitRequested;
    // Gives the single-instance guard up.
    std::function<void()> ReleaseSemaphore;
};

class CRozazurAzuvAvaModule {
public:
    static constexpr DWORD kPauseMs = 1000;

    explicit CRozazurAzuvAvaModule(ModuleParts parts) : parts_(std::move(parts)) {}

    void SetFailed() { failed_ = true; }
    // -1 when the module failed; the registration word's HRESULT; else Run.
    HRESULT WinMain(const std::string& commandLine);
    HRESULT Run();
    HRESULT PreMessageLoop(int showCommand);
    HRESULT PostMessageLoop();

private:
    ModuleParts parts_;
    bool failed_ = false;
    bool delayedShutdown_ = true;
    bool classesRegistered_ = false;
};

} // namespace kestrune::startup
