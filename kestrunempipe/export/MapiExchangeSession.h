#pragma once
// The Exchange service's logon to the mail store and its export pass: the
// session the service makes at Init and drops at Close.
#include "kestrunempipe/base/SyncClock.h"
#include "kestrunempipe/export/MapiKit.h"
#include "kestrunempipe/sync/FeedCalls.h"

namespace kestrune::mpipe {

class MapiExchangeSession final : public IExchangeSession {
public:
    MapiExchangeSession(IClock& clock, CMAPIEx::Logon logon = CMAPIEx::DefaultLogon());
    // Logs off.
    ~MapiExchangeSession() override;

    // Starts MAPI with multithreaded notifications, logs on with the default
    // profile and opens the default message store.
    bool Logon() override;
    // The export pass (ExchangeExport.h).
    ExchangeExportResult ExportMessages(const ExchangeExportJob& job) override;

private:
    IClock& clock_;
    CMAPIEx mapi_;
    bool initialized_ = false;
};

// Makes the sessions of the Exchange services (SyncEnvironment::exchangeSessions).
ExchangeSessionFactory
MakeMapiExchangeSessionFactory(IClock& clock, CMAPIEx::Logon logon = CMAPIEx::DefaultLogon());

} // namespace kestrune::mpipe
