#pragma once
// Server side of the drive service: serves an IFileSystemPxyService
// implementation on the session bus, and the registration that lets the
// bus start kestrune for a client (RegServer / UnregServer).
#include <memory>
#include <string>

#include "common/busapi/IFileSystemPxyService.h"
#include "platform/bus/BusServer.h"

namespace kestrune::busapi {

// A class object for `service` (registered with RegisterSuspended, made
// reachable with Resume). `service` must outlive the server.
std::unique_ptr<bus::BusServer> MakeFileSystemPxyServiceServer(IFileSystemPxyService& service,
                                                               bus::ServerOptions options = {});

// RegServer / UnregServer: the activation entry that runs `program`
// -Embedding and the class's registry keys (LocalServerRegistration.h).
HRESULT RegisterFileSystemPxyServiceServer(const std::string& program);
HRESULT UnregisterFileSystemPxyServiceServer();

} // namespace kestrune::busapi
