/*
 * Runs the POP3 mail service. Run fetches once through a freshly created feed component, waits one
 * interval in one-second steps unless stopped, and ends with state Stopped. Stop may arrive from
 * another thread: it sets the flag and the state, and under callMutex_ cancels the component if a
 * fetch is running. FetchMail registers the component under the same mutex only when not yet
 * stopped, so a Stop either cancels the call or prevents it. After a stopped fetch, the sync time
 * is written back only when the component still reported success.
 */
#include "kestrunempipe/sync/Pop3Sync.h"

#include "common/feedaccount/SyncTimeText.h"
#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/base/SyncMessages.h"

namespace kestrune::mpipe {

Pop3Sync::Pop3Sync(std::shared_ptr<const SyncEnvironment> env, std::string folder,
                   std::uint32_t intervalSeconds, const MailFeedAccount& account)
    : SyncServiceBase(std::move(env), SyncServiceType::Pop3, std::move(folder), intervalSeconds,
                      account.lastSyncTime),
      messageFolder_(account.messageFolder), server_(account.server), account_(account.account),
      password_(account.password.text), port_(account.port) {
    WriteSyncLog(msg::kPop3Created);
}

void Pop3Sync::Stop() {
    stop_ = 1;
    // The state is set before the cancel, and FetchMail skips SetStateFromFeedResult once stopped,
    // so Stopped is what remains.
    state_ = SyncState::Stopped;
    std::lock_guard lock(callMutex_);
    // CancelCall runs with the mutex held. FetchMail cannot clear runningLayer_ and destroy the
    // component until this returns, so the pointer is still valid here.
    if (runningLayer_)
        runningLayer_->CancelCall();
}

// Example: last sync time 1000 with a 60-second interval gives 1060.
std::int64_t Pop3Sync::GetNextSyncTime() const {
    return GetLastSyncTime() + GetInterval();
}

void Pop3Sync::FetchMail() {
    std::unique_ptr<IFeedCommunicationLayer> layer;
    if (env_->feedLayers)
        layer = env_->feedLayers();
    if (!layer) {
        WriteSyncLog(msg::kPop3NoLayer);
        return;
    }
    // Formatted from the current last sync time before the call.
    const std::string lastSync = FormatSyncTime(GetLastSyncTime());
    LONG result = 0;
    {
        // Stop either finds the component here or is seen here first.
        std::lock_guard lock(callMutex_);
        if (stop_ != 0)
            return;
        // Non-owning; the local unique_ptr outlives the registration, which is cleared under the
        // mutex before the component is destroyed.
        runningLayer_ = layer.get();
    }
    WriteSyncLog(msg::kPop3Starting);
    // The three reserved arguments are always 0, 0 and 1; the port is cast to LONG.
    layer->SyncPop3Mail(server_, static_cast<LONG>(port_), 0, account_, password_, 0, 1,
                        GetFolder(), lastSync, &result);
    {
        std::lock_guard lock(callMutex_);
        runningLayer_ = nullptr;
    }
    if (stop_ != 0) {
        // Stopped: the state stays Stopped. A fetch cut short leaves the last
        // sync time where it was, so no mail it did not fetch falls behind it.
        if (result != FeedSuccess)
            return;
    } else {
        SetStateFromFeedResult(result);
    }
    // Reached after a normal fetch, and after a stopped fetch that still succeeded.
    SaveSyncTime();
}

void Pop3Sync::SaveSyncTime() {
    if (auto text = WriteBackSyncTime(MailProtocolKeyPath(FolderKey(), MailProtocol::Pop3)))
        WriteSyncLog(msg::kPop3LastSync, text->c_str());
}

int Pop3Sync::Run() {
    try {
        if (!BeginRun())
            return 0;
        // An early Stop or a missing folder skips both the fetch and the wait, but Run still ends
        // Stopped and returns 1.
        if (stop_ == 0 && FolderExists()) {
            WriteSyncLog(msg::kPop3Syncing);
            FetchMail();
            WriteSyncLog(msg::kPop3Finished);
            // Unlike the other two services, this wait checks stop_ on every step, so Stop ends it
            // within one step.
            for (std::uint64_t slept = 0; stop_ == 0 && slept < IntervalMs();)
                slept += SleepStep();
        }
        // Replaces the state taken from the fetch result, so after a normal end the monitor shows
        // Stopped.
        state_ = SyncState::Stopped;
        return 1;
    } catch (...) {
        state_ = SyncState::WaitingError;
        WriteSyncLog(msg::kPop3Broken);
        return 0;
    }
}

} // namespace kestrune::mpipe
