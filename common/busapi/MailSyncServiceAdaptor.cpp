/*
 * Builds the bus server for an IMailSyncService and forwards registration to the shared
 * local-server code. Each of the three methods takes no arguments and replies with its HRESULT as
 * one unsigned 32-bit value. A single worker makes the calls reach the service one at a time,
 * whichever client sends them.
 */
#include "common/busapi/MailSyncServiceAdaptor.h"

#include <sdbus-c++/sdbus-c++.h>

#include "common/busapi/BusNames.h"
#include "common/busapi/LocalServerRegistration.h"

namespace kestrune::busapi {

std::unique_ptr<bus::BusServer> MakeMailSyncServiceServer(IMailSyncService& s,
                                                          bus::ServerOptions options) {
    // Overrides whatever the caller passed, so calls from every client run one after another.
    options.maxWorkers = 1;
    auto server = std::make_unique<bus::BusServer>(
        kMailSyncServiceBusName, kMailSyncServiceObjectPath, kMailSyncServiceInterface, options);
    // The lambda keeps its own copy of the member pointer; the service is held by reference, so it
    // must outlive the server.
    auto add = [&server](const char* name, HRESULT (IMailSyncService::*method)(),
                         IMailSyncService& target) {
        server->AddMethod(name, "", "u",
                          [&target, method](sdbus::MethodCall&, sdbus::MethodReply& reply) {
                              // HRESULT is signed and the reply is "u"; the cast keeps the bits,
                              // so failure codes travel unchanged.
                              reply << static_cast<std::uint32_t>((target.*method)());
                          });
    };
    add("Startup", &IMailSyncService::Startup, s);
    add("Shutdown", &IMailSyncService::Shutdown, s);
    add("LaunchMonitor", &IMailSyncService::LaunchMonitor, s);
    return server;
}

HRESULT RegisterMailSyncServiceServer(const std::string& program) {
    return RegisterLocalServer(MailSyncServiceClass(), program);
}

HRESULT UnregisterMailSyncServiceServer() {
    return UnregisterLocalServer(MailSyncServiceClass());
}

} // namespace kestrune::busapi
