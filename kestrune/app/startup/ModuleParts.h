#pragma once
// The pieces of the program the module drives: the main window, the class
// objects on the bus, the services-shutdown dialog and the message loop.
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/driver/IShutdownCounter.h"
#include "platform/win/HResult.h"
#include "platform/win/WinTypes.h"

#include <memory>
#include <string>

namespace kestrune::startup {

// The hidden main window (the tray window).
class IMainWindow {
public:
    virtual ~IMainWindow() = default;
    // Makes the window (adding the tray icon and starting the refresh
    // thread) and hides it; false when it cannot be made.
    virtual bool CreateMainWindow() = 0;
    virtual IConnectionDisplay* GetConnectionDisplay() = 0;
    virtual BOOL IsDriveMounted(std::string& drive) = 0;
    virtual BOOL AssignDrive() = 0;
    // Stops the refresh thread; does nothing when it does not run.
    virtual void StopRefreshThread() = 0;
};

// The drive service's class objects on the bus.
class IClassObjects {
public:
    virtual ~IClassObjects() = default;
    // Registers the objects without serving them yet; S_FALSE when there is
    // no class to register.
    virtual HRESULT RegisterClassObjects() = 0;
    // Starts serving them.
    virtual HRESULT ResumeClassObjects() = 0;
    virtual HRESULT RevokeClassObjects() = 0;
    virtual HRESULT RegisterServer() = 0;
    virtual HRESULT UnregisterServer() = 0;
};

// The dialog shown while the drive settles before the service stops.
class IServicesShutdownDialog {
public:
    virtual ~IServicesShutdownDialog() = default;
    virtual IShutdownCounter* Counter() = 0;
    // Ends the dialog with code.
    virtual void End(int code) = 0;
};

} // namespace kestrune::startup
