/*
 * Brings one drive up and down. Start resolves the options, defines the letter if needed, ensures
 * the filter daemon, takes the single-instance semaphore, builds the driver and runs its request
 * loop on a thread. Every failure calls Stop, which undoes only the steps recorded in
 * letterDefined_, guardTaken_, driver_ and the daemon's own state.
 */
#include "kestrune/app/engine/HeadlessEngine.h"

#include "kestrune/core/driver/DriverSemaphore.h"
#include "kestrune/core/log/LogException.h"
#include "platform/paths/DosDevices.h"

#include <filesystem>

namespace kestrune::engine {

bool HeadlessEngine::Start(EngineOptions options, IConnectionDisplay* display,
                           const DriverFactory& factory, std::string* error) {
    // Starting again first tears down any previous run.
    Stop();
    if (!ResolveDrive(options, error))
        return false;
    options_ = options;
    const std::string name{options_.letter, ':'};
    std::error_code ec;
    // Errors from creating the mount point are ignored here; Ensure reports whether mounting
    // worked.
    std::filesystem::create_directories(options_.mount, ec);
    if (options_.defineLetter) {
        if (!paths::DefineDosDevice(0, name, options_.backing)) {
            *error = "cannot define drive " + name;
            return false;
        }
        letterDefined_ = true;
    }
    if (!daemon_.Ensure(options_.backing, options_.mount, error)) {
        Stop();
        return false;
    }
    if (!AcquireDriverSemaphore()) {
        *error = "another kestrune engine is running";
        Stop();
        return false;
    }
    guardTaken_ = true;
    driver_ = factory(display, options_.letter);
    if (!driver_) {
        *error = "Cannot start File Sytem Driver Service!";
        Stop();
        return false;
    }
    driver_->SetDriveLetter(options_.letter);
    // The thread captures the raw pointer, and driver_ outlives it because Stop joins the thread
    // before resetting driver_.
    CFileDeviceDriver* driver = driver_.get();
    requestThread_ = std::thread([driver] {
        try {
            driver->RequestLoop();
        } catch (...) {
            LogCurrentException("RequestLoop");
        }
        CloseDriverDevice(driver);
    });
    return true;
}

void HeadlessEngine::Stop() {
    if (driver_) {
        // Clearing the running flag lets RequestLoop return, so the join below can finish.
        driver_->SetRunning(FALSE);
        if (requestThread_.joinable())
            requestThread_.join();
        driver_.reset();
    }
    daemon_.Stop();
    if (letterDefined_) {
        const std::string name{options_.letter, ':'};
        paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION | paths::DDD_EXACT_MATCH_ON_REMOVE,
                               name, options_.backing);
        letterDefined_ = false;
    }
    // Held to the very end, so that no second engine starts while this one
    // still serves the drive.
    if (guardTaken_) {
        ReleaseDriverSemaphore();
        guardTaken_ = false;
    }
}

} // namespace kestrune::engine
