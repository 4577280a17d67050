#pragma once
// The engine of one drive run without the tray, in the order the full
// program starts and stops it: the filter daemon first, the single-instance
// guard, the driver link made by its factory with the drive letter, and the
// request thread (RequestLoop, then CloseDriverDevice). Stop asks the loop
// to end, waits for the thread, destroys the driver link (which tells the
// daemon STOP), ends what the start made (the daemon it started, the mount,
// the letter it defined) and releases the guard last.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "kestrune/app/engine/EngineOptions.h"
#include "kestrune/app/engine/FilterDaemon.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"

namespace kestrune::engine {

using DriverFactory =
    std::function<std::unique_ptr<CFileDeviceDriver>(IConnectionDisplay* display, char letter)>;

class HeadlessEngine {
public:
    HeadlessEngine() = default;
    ~HeadlessEngine() { Stop(); }
    HeadlessEngine(const HeadlessEngine&) = delete;
    HeadlessEngine& operator=(const HeadlessEngine&) = delete;

    // options as ParseEngineOptions gave them. False with error set; what
    // was started is ended again.
    bool Start(EngineOptions options, IConnectionDisplay* display, const DriverFactory& factory,
               std::string* error);
    void Stop();

    CFileDeviceDriver* Driver() const { return driver_.get(); }
    const EngineOptions& Options() const { return options_; }
    const FilterDaemon& Daemon() const { return daemon_; }

private:
    EngineOptions options_;
    FilterDaemon daemon_;
    bool letterDefined_ = false;
    bool guardTaken_ = false;
    std::unique_ptr<CFileDeviceDriver> driver_;
    std::thread requestThread_;
};

} // namespace kestrune::engine
