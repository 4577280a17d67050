#pragma once
// The Exchange mail service: exports the inbox into its folder, then waits
// its interval, again and again until stopped.
#include "common/feedaccount/FeedAccount.h"
#include "kestrunempipe/sync/SyncServiceBase.h"

#include <memory>

namespace kestrune::mpipe {

class ExchangeSync final : public SyncServiceBase {
public:
    ExchangeSync(std::shared_ptr<const SyncEnvironment> env, std::string folder,
                 std::uint32_t intervalSeconds, const MailFeedAccount& account);
    ~ExchangeSync() override;

    int Run() override;
    void Stop() override { stop_ = 1; }
    // Logs on to the mail store unless a logon object exists already.
    bool Init() override;
    std::int64_t GetNextSyncTime() const override;

    // One pass: the export, then the write-back when the pass was complete,
    // never past a mail the pass passed over for a failure.
    void ExportMessages();
    // Logs off and drops the logon object.
    void Close();
    void SaveSyncTime(std::optional<std::int64_t> notAfter = std::nullopt);

    const std::string& GetMessageFolder() const { return messageFolder_; }

private:
    const std::string messageFolder_;
    const std::uint32_t syncRange_;
    const std::uint32_t mailStatus_;
    std::unique_ptr<IExchangeSession> session_;
};

} // namespace kestrune::mpipe
