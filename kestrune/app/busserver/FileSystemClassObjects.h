#pragma once
// kestrune's class object on the session bus: the one drive service object
// (CFileSystemService) for the life of the process, registered suspended
// before the message loop, served once resumed, revoked after the service
// has stopped. RegServer and UnregServer write and remove its activation
// entry and registry keys.
//
// Clients' references (Attach/Detach) lock the module given (none: they
// are counted but never end kestrune, which then ends by its own Exit).
#include "kestrune/app/busserver/CFileSystemService.h"
#include "kestrune/app/startup/ModuleParts.h"
#include "platform/bus/BusServer.h"

#include <memory>
#include <string>

namespace kestrune::busserver {

class FileSystemClassObjects final : public startup::IClassObjects {
public:
    // program: the path the activation entry runs; empty: this program.
    // module: locked by every client's reference (may be null).
    explicit FileSystemClassObjects(DriverSource driver, std::string program = {},
                                    bus::ExeModule* module = nullptr);
    ~FileSystemClassObjects() override;

    HRESULT RegisterClassObjects() override;
    HRESULT ResumeClassObjects() override;
    // Stops serving them for a while (the bus name is given up).
    HRESULT SuspendClassObjects();
    HRESULT RevokeClassObjects() override;
    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;

    CFileSystemService& Service() { return service_; }

private:
    CFileSystemService service_;
    std::string program_;
    bus::ExeModule* module_;
    std::unique_ptr<bus::BusServer> server_;
};

} // namespace kestrune::busserver
