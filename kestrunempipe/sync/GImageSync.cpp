/*
 * Runs the image feed service. Each pass creates a feed component and hands it the folder, the
 * account's texts and whether a phone is connected. The state then follows the component's result,
 * and the last sync time is written back whatever that result was. The following wait ends early
 * once the clock passes the next sync time, which GetNextSyncTime reports meanwhile. Stop is
 * looked at only after a wait.
 */
#include "kestrunempipe/sync/GImageSync.h"

#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/base/SyncMessages.h"

namespace kestrune::mpipe {

GImageSync::GImageSync(std::shared_ptr<const SyncEnvironment> env, std::string folder,
                       std::uint32_t intervalSeconds, const ImageFeedAccount& account)
    : SyncServiceBase(std::move(env), SyncServiceType::Image, std::move(folder), intervalSeconds,
                      account.lastSyncTime),
      userAccount_(account.userAccount), proxyServer_(account.proxyServer),
      uploadFolder_(account.uploadFolder), password_(account.password.text) {
    WriteSyncLog(msg::kImageCreated);
}

void GImageSync::Transfer() {
    // A drive service that cannot be reached counts as no phone connected.
    const LONG phoneConnected = env_->isPhoneConnected && env_->isPhoneConnected() ? 1 : 0;
    std::unique_ptr<IFeedCommunicationLayer> layer;
    if (env_->feedLayers)
        layer = env_->feedLayers();
    if (!layer) {
        WriteSyncLog(msg::kImageNoLayer);
        return;
    }
    // Starts at 0, so a component that writes no result counts as success.
    LONG result = 0;
    layer->SyncImageFeed(GetFolder(), userAccount_, password_, proxyServer_, uploadFolder_,
                         phoneConnected, &result);
    SetStateFromFeedResult(result);
    // Written back even after an error result.
    SaveSyncTime();
}

void GImageSync::SaveSyncTime() {
    if (auto text = WriteBackSyncTime(ImageAccountKeyPath(FolderKey())))
        WriteSyncLog(msg::kImageLastSync, text->c_str());
}

int GImageSync::Run() {
    try {
        if (!BeginRun())
            return 0;
        while (stop_ == 0) {
            Transfer();
            // Taken from the clock's current time, not from the last sync time. Example: now 5000
            // and a 60-second interval give 5060.
            const std::int64_t next = Clock().Now() + GetInterval();
            nextSyncTime_ = next;
            // Ends when the clock has passed the next sync time, or after an
            // interval's worth of sleeps when the clock was set back.
            for (std::uint64_t slept = 0; slept < IntervalMs();) {
                slept += SleepStep();
                // Strictly later: the wait ends on the first step after which the clock has gone
                // past next.
                if (next < Clock().Now())
                    break;
            }
        }
        state_ = SyncState::WaitingOk;
        return 1;
    } catch (...) {
        state_ = SyncState::WaitingError;
        WriteSyncLog(msg::kImageBroken);
        return 0;
    }
}

} // namespace kestrune::mpipe
