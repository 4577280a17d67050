#pragma once
// Server side of the mail feed: serves an IMailSyncService implementation
// on the session bus, one call at a time in the order they came (the
// service's calls never overlap), and the registration that lets the bus
// start kestrunempipe for a client (RegServer / UnregServer).
#include <memory>
#include <string>

#include "common/busapi/IMailSyncService.h"
#include "platform/bus/BusServer.h"

namespace kestrune::busapi {

// `service` must outlive the server; options.maxWorkers is set to 1.
std::unique_ptr<bus::BusServer> MakeMailSyncServiceServer(IMailSyncService& service,
                                                          bus::ServerOptions options = {});

HRESULT RegisterMailSyncServiceServer(const std::string& program);
HRESULT UnregisterMailSyncServiceServer();

} // namespace kestrune::busapi
