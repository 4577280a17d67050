#pragma once
// A headless drive engine: the driver link over the running kestrunefsd,
// one simulated (or real) phone reached through the connectivity module,
// and the request loop that serves the mounted drive. It is what the tray
// application runs, without the tray: for the end-to-end tests, the
// benchmark and the demo.
#include <memory>
#include <string>

#include "platform/conapi/ConaApi.h"

namespace kestrune {

class CFileDeviceDriver;
class CFileSystemMap;
class CNokFileSystem;

class CEngineRunner {
public:
    struct Options {
        char letter = 'X';
        // The drive's engine view: the folder kestrunefsd serves.
        std::string backing;
        std::string serial;
        // The phone's folder on the drive.
        std::string name = "Phone";
        // The connectivity module; empty: the simulator beside the program.
        std::string module;
    };

    CEngineRunner();
    ~CEngineRunner();
    CEngineRunner(const CEngineRunner&) = delete;
    CEngineRunner& operator=(const CEngineRunner&) = delete;

    // Loads the module, defines the drive letter, connects the driver link
    // and the phone and registers the phone's folder. false with *error.
    bool Start(const Options& options, std::string* error);
    // Serves the drive's requests until Stop (blocking).
    void Run();
    // Asks Run to return; safe from any thread and from a signal handler's
    // thread.
    void Stop();

    CFileDeviceDriver& Driver() { return *driver_; }
    CNokFileSystem& FileSystem() { return *fs_; }

private:
    ConaApi api_;
    bool apisUp_ = false;
    std::unique_ptr<CFileDeviceDriver> driver_;
    std::unique_ptr<CFileSystemMap> map_;
    std::unique_ptr<CNokFileSystem> fs_;
};

} // namespace kestrune
