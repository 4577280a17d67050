/*
 * Wraps one CMAPIEx as an Exchange session. Term is called only after a successful Init, and the
 * destructor logs out first because mapi_ is destroyed only after the destructor's body has run.
 */
#include "kestrunempipe/export/MapiExchangeSession.h"

#include "kestrunempipe/export/ExchangeExport.h"

namespace kestrune::mpipe {

MapiExchangeSession::MapiExchangeSession(IClock& clock, CMAPIEx::Logon logon)
    : clock_(clock), mapi_(std::move(logon)) {}

MapiExchangeSession::~MapiExchangeSession() {
    mapi_.Logout();
    if (initialized_)
        CMAPIEx::Term();
}

bool MapiExchangeSession::Logon() {
    if (!initialized_)
        initialized_ = CMAPIEx::Init(mapi::MAPI_MULTITHREAD_NOTIFICATIONS);
    return initialized_ && mapi_.Login() && mapi_.OpenMessageStore();
}

ExchangeExportResult MapiExchangeSession::ExportMessages(const ExchangeExportJob& job) {
    return ExportInboxMessages(mapi_, job, clock_);
}

ExchangeSessionFactory MakeMapiExchangeSessionFactory(IClock& clock, CMAPIEx::Logon logon) {
    // clock is captured by reference, so it must outlive every session; each session gets its own
    // copy of logon.
    return [&clock, logon = std::move(logon)]() -> std::unique_ptr<IExchangeSession> {
        return std::make_unique<MapiExchangeSession>(clock, logon);
    };
}

} // namespace kestrune::mpipe
