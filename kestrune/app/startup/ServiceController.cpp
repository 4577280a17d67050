/*
 * Runs the process's one file-system service. Start builds the driver link through the host, gives
 * its raw pointer to a request thread and publishes a shared reference; the release of that
 * reference's last copy wakes Stop. Stop ends the loop, joins the thread, drops the published
 * reference and waits for every reader still holding a copy before it destroys the link.
 * controlMutex_ keeps start and stop from interleaving, driverMutex_ guards only the published
 * reference, and leaseMutex_ with leaseGone_ carries the wake-up. The free functions reach the
 * same controller through a process-wide atomic pointer and do nothing while none is set.
 */
#include "kestrune/app/startup/ServiceController.h"

#include <atomic>

#include "kestrune/core/log/LogException.h"

namespace kestrune::startup {

// The request loop's exceptions are logged and swallowed, so the device is closed on every way out
// of the loop and no exception leaves the thread.
DWORD FileSystemServiceThreadProc(CFileDeviceDriver* driver) {
    try {
        driver->RequestLoop();
    } catch (...) {
        LogCurrentException("FileSystemServiceThreadProc");
    }
    CloseDriverDevice(driver);
    return 1;
}

void ServiceController::Start(IConnectionDisplay* display) {
    // The failure text is filled under the lock but shown only after the lock is released, so the
    // error box does not hold controlMutex_.
    std::string failure;
    {
        std::lock_guard<std::mutex> control(controlMutex_);
        // A second Start while a link exists returns at once; driver_ is what marks a running
        // service.
        if (driver_)
            return;
        try {
            std::string drive;
            // A drive that is not mounted is assigned through the host; when that also fails,
            // Start returns with no error box.
            if (!host_.IsDriveMounted(drive) && !host_.AssignDrive())
                return;
            // The drive text's first character is the letter, e.g. "K" gives 'K'; an empty text
            // ends the start quietly.
            if (!host_.ReadDrive(drive) || drive.empty())
                return;
            const char letter = drive[0];
            std::unique_ptr<CFileDeviceDriver> driver = host_.CreateDriver(display, letter);
            if (!driver) {
                failure = "Cannot start File Sytem Driver Service!";
            } else {
                driver->SetDriveLetter(letter);
                CFileDeviceDriver* raw = driver.get();
                // The thread gets the raw pointer before ownership moves into driver_; the object
                // outlives the thread because Stop joins it before resetting driver_.
                thread_ = std::thread([raw] { FileSystemServiceThreadProc(raw); });
                driver_ = std::move(driver);
                // Readers share a lease whose end wakes Stop; the object
                // itself stays owned here.
                std::shared_ptr<void> lease(new char, [this](char* p) {
                    delete p;
                    // Runs when the last copy of the lease is gone (the published reference and
                    // every reader's copy taken from it); the flag is cleared under leaseMutex_ so
                    // Stop's wait sees it.
                    std::lock_guard<std::mutex> lock(leaseMutex_);
                    leaseOut_ = false;
                    leaseGone_.notify_all();
                });
                {
                    // leaseOut_ stays true from here until the lease's last copy is released,
                    // which cannot happen before Stop resets published_.
                    std::lock_guard<std::mutex> lock(leaseMutex_);
                    leaseOut_ = true;
                }
                {
                    std::lock_guard<std::mutex> lock(driverMutex_);
                    // Aliasing constructor: the published pointer shares the lease's count but
                    // points at the driver. Readers therefore keep only the lease alive and never
                    // delete the driver, and their last release fires the deleter above.
                    published_ = std::shared_ptr<CFileDeviceDriver>(lease, raw);
                }
                // The hook runs on the starting thread while controlMutex_ is still held.
                if (onServing_)
                    onServing_(true);
            }
        } catch (...) {
            // Any throw from the host, CreateDriver included, is logged here and becomes an error
            // box after the lock is released.
            LogCurrentException("StartFileSystemService");
            failure = "Kestrune File Sytem Services cannot be started.";
        }
    }
    if (!failure.empty())
        host_.ShowErrorBox(failure);
}

void ServiceController::Stop() {
    std::string failure;
    {
        std::lock_guard<std::mutex> control(controlMutex_);
        // There is nothing to stop without both a link and a joinable request thread.
        if (!driver_ || !thread_.joinable())
            return;
        try {
            // The mail feed is stopped first, while the request loop still runs. A throw here is
            // logged and remembered, but the stop goes on.
            host_.StopMailSync(*driver_);
        } catch (...) {
            LogCurrentException("StopFileSystemService");
            failure = "Exception when stopping File System Driver Service!";
        }
        // The running flag is cleared before the join, which waits for the request thread to leave
        // its loop and close the device.
        driver_->SetRunning(FALSE);
        thread_.join();
        {
            std::lock_guard<std::mutex> lock(driverMutex_);
            // Dropping the published reference stops new readers; readers that already hold a copy
            // keep the lease out until they let it go.
            published_.reset();
        }
        {
            std::unique_lock<std::mutex> lock(leaseMutex_);
            // Blocks until the lease's deleter clears leaseOut_, that is until the last reader has
            // given its copy back, so the destruction below never runs under a reader.
            leaseGone_.wait(lock, [this] { return !leaseOut_; });
        }
        try {
            // The driver is destroyed on the stopping thread; a throw from its destructor is
            // logged and shown after the lock.
            driver_.reset();
        } catch (...) {
            LogCurrentException("StopFileSystemService");
            failure = "Exception when stopping File System Driver Service!";
        }
        driver_.reset();
        // Reports the end of serving on the stopping thread, still under controlMutex_.
        if (onServing_)
            onServing_(false);
    }
    if (!failure.empty())
        host_.ShowErrorBox(failure);
}

void ServiceController::Restart(IConnectionDisplay* display) {
    // Polls CheckIdle with a fresh reference each round until the drive reports idle, and only
    // then stops and starts. The polling takes no controller lock.
    for (;;) {
        auto driver = Driver();
        if (CFileDeviceDriver::CheckIdle(driver.get(), nullptr))
            break;
    }
    Stop();
    Start(display);
}

// Copies the published reference under its leaf mutex. The copy holds the lease, so Stop's wait
// stays pending until the copy is dropped.
std::shared_ptr<CFileDeviceDriver> ServiceController::Driver() const {
    std::lock_guard<std::mutex> lock(driverMutex_);
    return published_;
}

// True only between the publication in Start and the reset in Stop.
bool ServiceController::IsRunning() const {
    return Driver() != nullptr;
}

namespace {
// The process-wide controller, read by several threads without a lock. While it is null, the
// functions below do nothing or return null.
std::atomic<ServiceController*> g_controller{nullptr};
}

void SetProcessServiceController(ServiceController* controller) {
    g_controller = controller;
}

ServiceController* ProcessServiceController() {
    return g_controller.load();
}

void StartFileSystemService(IConnectionDisplay* display) {
    if (auto* c = g_controller.load())
        c->Start(display);
}

void StopFileSystemService() {
    if (auto* c = g_controller.load())
        c->Stop();
}

void RestartFileSystemService(IConnectionDisplay* display) {
    if (auto* c = g_controller.load())
        c->Restart(display);
}

std::shared_ptr<CFileDeviceDriver> FileDeviceDriverInstance() {
    auto* c = g_controller.load();
    return c ? c->Driver() : nullptr;
}

} // namespace kestrune::startup
