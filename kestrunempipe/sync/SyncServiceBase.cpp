/*
 * Holds what the three services share. The folder starts without a drive letter. BeginRun, the
 * first step of every Run, prefixes it with the environment's drive letter under folderMutex_, so
 * the monitor's thread can read GetFolder while Run works. WriteBackSyncTime works out the new
 * last sync time, stores it, and then writes it through the environment.
 */
#include "kestrunempipe/sync/SyncServiceBase.h"

#include "common/feedaccount/FeedAccountKey.h"
#include "common/feedaccount/SyncTimeText.h"

namespace kestrune::mpipe {

// The folder is copied into drivelessFolder_ and then moved into folder_. This relies on
// drivelessFolder_ being declared first, since members are initialized in declaration order.
SyncServiceBase::SyncServiceBase(std::shared_ptr<const SyncEnvironment> env, SyncServiceType type,
                                 std::string folder, std::uint32_t intervalSeconds,
                                 std::int64_t lastSyncTime)
    : env_(std::move(env)), lastSyncTime_(lastSyncTime), type_(type), interval_(intervalSeconds),
      drivelessFolder_(folder), folder_(std::move(folder)) {}

std::string SyncServiceBase::GetFolder() const {
    // Returns a copy under the lock, because BeginRun may replace folder_ on the Run thread.
    std::lock_guard lock(folderMutex_);
    return folder_;
}

bool SyncServiceBase::BeginRun() {
    state_ = SyncState::Running;
    std::optional<std::string> drive;
    if (env_->readDriveLetter)
        drive = env_->readDriveLetter();
    // With no letter, the folder stays without a drive and the caller's Run returns 0, leaving
    // state Running.
    if (!drive)
        return false;
    std::lock_guard lock(folderMutex_);
    // Built from drivelessFolder_, so a second Run does not add a second letter. Example: "K" and
    // "\\Mail\\Inbox" give "K:\\Mail\\Inbox".
    folder_ = *drive + ":" + drivelessFolder_;
    return true;
}

bool SyncServiceBase::FolderExists() const {
    // A missing folderExists function counts as a missing folder.
    return env_->folderExists && env_->folderExists(GetFolder());
}

std::uint64_t SyncServiceBase::SleepStep() const {
    Clock().Sleep(kSleepStepMs);
    return kSleepStepMs;
}

std::string SyncServiceBase::FolderKey() const {
    return FeedAccountKey(GetFolder());
}

std::optional<std::string>
SyncServiceBase::WriteBackSyncTime(const std::string& keyPath,
                                   std::optional<std::int64_t> notAfter) {
    // Example: now 100000 gives 100000 - 1860 = 98140. A notAfter of 90000 is earlier and wins; a
    // notAfter of 99000 is ignored.
    std::int64_t t = Clock().Now() - kSyncTimeLag;
    if (notAfter && *notAfter < t)
        t = *notAfter;
    // Stored before the write, so the in-memory value moves on even when the key is gone or the
    // write fails.
    lastSyncTime_ = t;
    const std::string text = FormatSyncTime(t);
    if (!env_->writeSyncTime || !env_->writeSyncTime(keyPath, text))
        return std::nullopt;
    return text;
}

void SyncServiceBase::SetStateFromFeedResult(LONG result) {
    switch (result) {
    case FeedSuccess:
        state_ = SyncState::WaitingOk;
        break;
    case FeedError:
        state_ = SyncState::WaitingError;
        break;
    case FeedLogonError:
        state_ = SyncState::WaitingLogonError;
        break;
    default:
        break; // any other value leaves the state as it was
    }
}

} // namespace kestrune::mpipe
