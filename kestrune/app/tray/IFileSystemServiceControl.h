#pragma once
// Start, stop and restart of the file-system service (the driver link and
// its request thread), as the tray window asks for them. The program's
// service controller implements it.
#include <memory>

namespace kestrune {

class CFileDeviceDriver;
class IConnectionDisplay;

class IFileSystemServiceControl {
public:
    virtual ~IFileSystemServiceControl() = default;

    // Makes sure the drive is mounted (asking the tray window), creates the
    // driver link and starts its request thread. Nothing when it runs.
    virtual void StartFileSystemService(IConnectionDisplay* display) = 0;
    // Stops the mail feed, ends the request thread, frees the driver link.
    // Waits until no other holder of the driver link is left.
    virtual void StopFileSystemService() = 0;
    // Waits for an idle drive, then stops and starts the service.
    virtual void RestartFileSystemService() = 0;
    // The running driver link, null while the service is stopped. Holders
    // keep it alive; let go of it before asking for a stop.
    virtual std::shared_ptr<CFileDeviceDriver> GetDriver() = 0;
};

} // namespace kestrune
