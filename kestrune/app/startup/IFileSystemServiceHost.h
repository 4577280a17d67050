#pragma once
// What the file-system service's start and stop need from the rest of the
// program: the main window's drive questions, the Drive setting, the
// driver link's factory, the error box and the mail feed.
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "platform/win/WinTypes.h"

#include <memory>
#include <string>

namespace kestrune::startup {

class IFileSystemServiceHost {
public:
    virtual ~IFileSystemServiceHost() = default;

    // The main window: whether the Drive setting names a defined letter
    // (drive receives the setting), and making sure one is mounted.
    virtual BOOL IsDriveMounted(std::string& drive) = 0;
    virtual BOOL AssignDrive() = 0;
    // The Drive setting (the bare letter); false when it cannot be read.
    virtual bool ReadDrive(std::string& drive) = 0;
    // The driver link for the drive letter; null when it cannot be made.
    virtual std::unique_ptr<CFileDeviceDriver> CreateDriver(IConnectionDisplay* display,
                                                            char letter) = 0;
    // An error box (caption "Kestrune", topmost); must not wait for the
    // user on the calling thread.
    virtual void ShowErrorBox(const std::string& text) = 0;
    // Stops the mail feed the driver link started.
    virtual void StopMailSync(CFileDeviceDriver& driver) = 0;
};

} // namespace kestrune::startup
