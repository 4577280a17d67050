#pragma once
// Client side of the mail feed: an IMailSyncService whose methods are calls
// to kestrunempipe over the session bus. Creating one has the bus start
// kestrunempipe when it is registered and not running, and holds one
// reference, which keeps kestrunempipe from ending by its idle rule until
// the proxy is destroyed.
#include <memory>

#include "common/busapi/IMailSyncService.h"
#include "platform/bus/BusClient.h"

namespace kestrune::busapi {

HRESULT CreateMailSyncService(std::unique_ptr<IMailSyncService>* out,
                              bus::ClientOptions options = {});

class MailSyncServiceProxy : public IMailSyncService {
public:
    explicit MailSyncServiceProxy(std::unique_ptr<bus::BusClient> client);

    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT LaunchMonitor() override;

private:
    std::unique_ptr<bus::BusClient> client_;
};

} // namespace kestrune::busapi
