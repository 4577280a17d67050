#pragma once
// The file-system service of the kestrune process: the one driver-link
// object and the thread that runs its request loop. Start, stop and
// restart come from the main thread, the tray's refresh thread and the
// options dialog; one mutex keeps them from interleaving. Readers (bus
// calls, the refresh thread, the lock timer) hold a counted reference
// (Driver()); stop waits until every reference is given back before it
// destroys the object, on its own thread.
#include "kestrune/app/startup/IFileSystemServiceHost.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kestrune::startup {

class ServiceController {
public:
    explicit ServiceController(IFileSystemServiceHost& host) : host_(host) {}
    ~ServiceController() { Stop(); }
    ServiceController(const ServiceController&) = delete;
    ServiceController& operator=(const ServiceController&) = delete;

    // Makes sure a drive is mounted, creates the driver link and starts its
    // request thread. Does nothing while the service runs, or when no drive
    // is mounted after the main window was asked to mount one.
    void Start(IConnectionDisplay* display);
    // Stops the mail feed, ends the request loop, waits for its thread and
    // for every reference, destroys the driver link. Nothing while stopped.
    void Stop();
    // Waits for an idle drive, stops and starts again.
    void Restart(IConnectionDisplay* display);

    // The running driver link (null while stopped); hold it only as long as
    // it is used.
    std::shared_ptr<CFileDeviceDriver> Driver() const;
    bool IsRunning() const;

    // Told (true) once a driver link serves the drive and (false) once it is
    // gone, on the starting and the stopping thread. Set before Start.
    void SetServingHook(std::function<void(bool serving)> hook) { onServing_ = std::move(hook); }

private:
    IFileSystemServiceHost& host_;
    std::function<void(bool)> onServing_;
    std::mutex controlMutex_; // start, stop and restart, one at a time

    mutable std::mutex driverMutex_; // leaf: the published reference
    std::shared_ptr<CFileDeviceDriver> published_;

    // Owned under controlMutex_.
    std::unique_ptr<CFileDeviceDriver> driver_;
    std::thread thread_;

    std::mutex leaseMutex_;
    std::condition_variable leaseGone_;
    bool leaseOut_ = false;
};

// The request thread's body: the request loop until it returns (or
// throws), then the device is closed. Returns 1.
DWORD FileSystemServiceThreadProc(CFileDeviceDriver* driver);

// The process's service, reached by the tray window and the dialogs.
void SetProcessServiceController(ServiceController* controller);
ServiceController* ProcessServiceController();
void StartFileSystemService(IConnectionDisplay* display);
void StopFileSystemService();
void RestartFileSystemService(IConnectionDisplay* display);
// The running driver link, or null.
std::shared_ptr<CFileDeviceDriver> FileDeviceDriverInstance();

} // namespace kestrune::startup
