#pragma once
// The POP3 mail service: one fetch through the feed component per start,
// then one interval's wait (cut short by Stop), then it ends. Stop also
// cuts a running fetch short: the component keeps the mail it fetched, and
// the last sync time stays where it was.
#include "common/feedaccount/FeedAccount.h"
#include "kestrunempipe/sync/SyncServiceBase.h"

#include <memory>
#include <mutex>

namespace kestrune::mpipe {

class Pop3Sync final : public SyncServiceBase {
public:
    Pop3Sync(std::shared_ptr<const SyncEnvironment> env, std::string folder,
             std::uint32_t intervalSeconds, const MailFeedAccount& account);

    int Run() override;
    void Stop() override;
    bool Init() override { return true; }
    std::int64_t GetNextSyncTime() const override;

    // The single pass: the component fetches the account's mail.
    void FetchMail();
    void SaveSyncTime();

private:
    const std::string messageFolder_;
    const std::string server_;
    const std::string account_;
    const std::string password_;
    const std::uint32_t port_;
    // The component while its fetch runs, for Stop to cut it short.
    std::mutex callMutex_;
    IFeedCommunicationLayer* runningLayer_ = nullptr;
};

} // namespace kestrune::mpipe
