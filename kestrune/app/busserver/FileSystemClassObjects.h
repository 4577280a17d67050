#pragma once
// kestrune's class object on the session bus: the one drive service object
// (CFileSystemService) for the life of the process, registered suspended
// before the message loop, served once resumed, revoked after the service
// has stopped. RegServer and UnregServer write and remove its activation
// entry and registry keys.
//
// Clients' references (Attach/Detach) are counted by the bus server but
// never end kestrune: the tray program ends by its own Exit.
#include "kestrune/app/busserver/CFileSystemService.h"
#include "kestrune/app/startup/ModuleParts.h"
#include "platform/bus/BusServer.h"

#include <memory>
#include <string>

namespace kestrune::busserver {

class FileSystemClassObjects final : public startup::IClassObjects {
public:
    // program: the path the activation entry runs; empty: this program.
    explicit FileSystemClassObjects(DriverSource driver, std::string program = {});
    ~FileSystemClassObjects() override;

    HRESULT RegisterClassObjects() override;
    HRESULT ResumeClassObjects() override;
    HRESULT RevokeClassObjects() override;
    HRESULT RegisterServer() override;
    HRESULT UnregisterServer() override;

    CFileSystemService& Service() { return service_; }

private:
    CFileSystemService service_;
    std::string program_;
    std::unique_ptr<bus::BusServer> server_;
};

} // namespace kestrune::busserver
