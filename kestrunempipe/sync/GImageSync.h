#pragma once
// The image feed service: runs the feed component, then waits one interval
// by the wall clock, again and again until stopped.
#include "common/feedaccount/FeedAccount.h"
#include "kestrunempipe/sync/SyncServiceBase.h"

#include <memory>

namespace kestrune::mpipe {

class GImageSync final : public SyncServiceBase {
public:
    GImageSync(std::shared_ptr<const SyncEnvironment> env, std::string folder,
               std::uint32_t intervalSeconds, const ImageFeedAccount& account);

    int Run() override;
    void Stop() override { stop_ = 1; }
    bool Init() override { return true; }
    // The time the current wait ends by the clock; 0 until the first pass.
    std::int64_t GetNextSyncTime() const override { return nextSyncTime_.load(); }

    // One pass of the image feed.
    void Transfer();
    void SaveSyncTime();

private:
    const std::string userAccount_;
    const std::string proxyServer_;
    const std::string uploadFolder_;
    const std::string password_;
    std::atomic<std::int64_t> nextSyncTime_{0};
};

} // namespace kestrune::mpipe
