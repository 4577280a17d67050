#pragma once
// An engine that serves one phone, named by its serial, without the device
// manager: the phone's file system is made at once under the given folder
// name, its folder registered with the driver and the phone connected. No
// folder is opened for a user. kestrune-engine runs it for --serial; the
// end-to-end tests run it in-process.
#include <memory>
#include <string>

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "platform/conapi/ConaApi.h"

namespace kestrune {
class CNokFileSystem;
}

namespace kestrune::engine {

struct SinglePhoneOptions {
    std::string serial;
    // The phone's folder on the drive.
    std::string name = "Phone";
    // The connectivity module; empty: the simulator among the program's modules.
    std::string module;
};

class SinglePhoneDriver : public CFileDeviceDriver {
public:
    // Connects to the running kestrunefsd, starts the connectivity APIs and
    // the phone. Null with error set when any of it fails; what was started
    // is ended again.
    static std::unique_ptr<SinglePhoneDriver> Create(IConnectionDisplay* display, char letter,
                                                     const SinglePhoneOptions& options,
                                                     std::string* error);

    SinglePhoneDriver(IConnectionDisplay* display, char letter);
    // Takes the phone out of the engine's tables, destroys it and ends the
    // connectivity APIs.
    ~SinglePhoneDriver() override;

    const char* GetClassName() const override { return "SinglePhoneDriver"; }
    BOOL OnStart() override { return TRUE; }

    CNokFileSystem& FileSystem() { return *fs_; }

private:
    bool Connect(const SinglePhoneOptions& options, std::string* error);

    ConaApi api_;
    bool apisUp_ = false;
    std::unique_ptr<CFileSystemMap> map_;
    std::unique_ptr<CNokFileSystem> fs_;
};

} // namespace kestrune::engine
