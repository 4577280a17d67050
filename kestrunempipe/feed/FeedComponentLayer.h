#pragma once
// The POP3 and image feed calls of the sync services, carried out by the
// outside feed component: each pass creates the component (the class
// object for the unknown interface, then the feed interface), hands it the
// folder's account and releases it at the end of the pass.
#include "kestrunempipe/sync/FeedCalls.h"
#include "kestrunempipe/sync/SyncEnvironment.h"
#include "platform/feed/FeedComponent.h"

#include <functional>
#include <memory>

namespace kestrune::mpipe {

// The services' view of one created component. The local folder reaches the
// component as the POSIX path of the drive's user view (the mount), so what
// it writes passes the drive's filter. A call that fails without
// writing its result counts as an error (1), not as a success: the pass
// shows "last run with Error" instead of a success that did not happen.
class FeedComponentLayer final : public IFeedCommunicationLayer {
public:
    // Takes over the one reference of component.
    explicit FeedComponentLayer(feed::IFeedCommunicationLayer* component);
    ~FeedComponentLayer() override;
    FeedComponentLayer(const FeedComponentLayer&) = delete;
    FeedComponentLayer& operator=(const FeedComponentLayer&) = delete;

    HRESULT SyncPop3Mail(const std::string& server, LONG port, LONG reserved1,
                         const std::string& account, const std::string& password, LONG reserved2,
                         LONG reserved3, const std::string& localFolder,
                         const std::string& lastSyncTime, LONG* result) override;
    HRESULT SyncImageFeed(const std::string& localFolder, const std::string& userAccount,
                          const std::string& password, const std::string& proxyServer,
                          const std::string& uploadFolder, LONG phoneConnected,
                          LONG* result) override;
    void CancelCall() override;

private:
    feed::IFeedCommunicationLayer* component_;
    feed::IFeedCallCancel* cancel_ = nullptr; // nullptr: the component has no stop
};

// Creates the component for one pass; nullptr when it cannot be created
// (the reason goes to the standard error stream once per distinct reason;
// the service logs its "Cannot create communication layer." line).
FeedLayerFactory MakeFeedLayerFactory();

// Puts the feed calls into the services' environment: the component
// factory, and the phone question put to the drive service. The answer
// counts as a connected phone only when isPhoneConnected returns S_OK; no
// function, another result or an exception (the drive service cannot be
// reached) count as no phone.
void InstallFeedCalls(SyncEnvironment& env, std::function<HRESULT()> isPhoneConnected);

} // namespace kestrune::mpipe
