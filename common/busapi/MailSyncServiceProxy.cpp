/*
 * Client side of IMailSyncService. CreateMailSyncService opens a bus client on the mail service's
 * name, path and interface and wraps it in the proxy. Each proxy method makes the call of the same
 * name and returns the HRESULT that call yields.
 */
#include "common/busapi/MailSyncServiceProxy.h"

#include "common/busapi/BusNames.h"

namespace kestrune::busapi {

HRESULT CreateMailSyncService(std::unique_ptr<IMailSyncService>* out, bus::ClientOptions options) {
    if (!out)
        return E_POINTER;
    // Cleared first, so *out is null whenever creation fails.
    out->reset();
    std::unique_ptr<bus::BusClient> client;
    const HRESULT hr = bus::BusClient::Create(kMailSyncServiceBusName, kMailSyncServiceObjectPath,
                                              kMailSyncServiceInterface, &client, options);
    if (FAILED(hr))
        return hr;
    *out = std::make_unique<MailSyncServiceProxy>(std::move(client));
    return S_OK;
}

MailSyncServiceProxy::MailSyncServiceProxy(std::unique_ptr<bus::BusClient> client)
    : client_(std::move(client)) {}

HRESULT MailSyncServiceProxy::Startup() {
    return client_->CallSimple("Startup");
}

HRESULT MailSyncServiceProxy::Shutdown() {
    return client_->CallSimple("Shutdown");
}

HRESULT MailSyncServiceProxy::LaunchMonitor() {
    return client_->CallSimple("LaunchMonitor");
}

} // namespace kestrune::busapi
