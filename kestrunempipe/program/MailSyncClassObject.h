#pragma once
// The class object kestrunempipe serves on the bus. Behind it lives the
// mail feed's service object (MailSyncService), made when a client first
// calls it and destroyed when the last client's reference goes, as a COM
// object is at its last Release: its services stop and its Sync Monitor
// closes. The next client gets a new one. Every call runs on the main
// thread, one at a time.
#include "common/busapi/IMailSyncService.h"
#include "kestrunempipe/service/MailSyncService.h"

#include <functional>
#include <memory>

namespace kestrune::mpipe {

class MailSyncClassObject final : public IMailSyncService {
public:
    using Factory = std::function<std::unique_ptr<MailSyncService>()>;

    explicit MailSyncClassObject(Factory factory);
    // Destroys the object still alive (on the main thread).
    ~MailSyncClassObject() override;
    MailSyncClassObject(const MailSyncClassObject&) = delete;
    MailSyncClassObject& operator=(const MailSyncClassObject&) = delete;

    HRESULT Startup() override;
    HRESULT Shutdown() override;
    HRESULT LaunchMonitor() override;

    // The last reference went: the object is destroyed on the main thread,
    // after the calls handed to it before (any thread; does not wait).
    void Released();
    // Destroys the object now (main thread).
    void Destroy();

    // The object, or null when none lives (main thread).
    MailSyncService* Object() const { return object_.get(); }

private:
    MailSyncService& Made();

    Factory factory_;
    std::unique_ptr<MailSyncService> object_; // main thread only
};

} // namespace kestrune::mpipe
