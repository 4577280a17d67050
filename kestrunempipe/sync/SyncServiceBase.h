#pragma once
// What the three sync services share: folder, interval, last sync time, stop
// flag, type and state, the begin of every Run, the one-second sleep steps
// and the write-back of the last sync time.
#include "kestrunempipe/sync/ISyncService.h"
#include "kestrunempipe/sync/SyncEnvironment.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune::mpipe {

class SyncServiceBase : public ISyncService {
public:
    std::string GetFolder() const override;
    SyncServiceType GetType() const override { return type_; }
    SyncState GetState() const override { return state_.load(); }

    std::int64_t GetLastSyncTime() const { return lastSyncTime_.load(); }
    std::uint32_t GetInterval() const { return interval_; }

    // Waits sleep in steps of one second.
    static constexpr unsigned kSleepStepMs = 1000;
    // The written-back last sync time lies this far before the pass, so that
    // mails delivered late with an earlier time are still taken next time.
    static constexpr std::int64_t kSyncTimeLag = 31 * 60;

protected:
    SyncServiceBase(std::shared_ptr<const SyncEnvironment> env, SyncServiceType type,
                    std::string folder, std::uint32_t intervalSeconds, std::int64_t lastSyncTime);

    // The begin of every Run: state Running, then the folder gets the drive
    // letter. False when no drive letter is set.
    bool BeginRun();
    bool FolderExists() const;
    IClock& Clock() const { return *env_->clock; }
    // One sleep step; returns the milliseconds slept.
    std::uint64_t SleepStep() const;
    std::uint64_t IntervalMs() const { return std::uint64_t(interval_) * 1000; }

    // Sets the last sync time to now minus 31 minutes, or to notAfter when
    // that is earlier, and writes it into the existing account key at
    // keyPath. The written text, or nullopt when the key was gone or the
    // write failed.
    std::optional<std::string>
    WriteBackSyncTime(const std::string& keyPath,
                      std::optional<std::int64_t> notAfter = std::nullopt);
    // The folder key of the folder (the drive letter dropped).
    std::string FolderKey() const;
    // The state after a pass of the feed component.
    void SetStateFromFeedResult(LONG result);

    std::shared_ptr<const SyncEnvironment> env_;
    std::atomic<int> stop_{0};
    std::atomic<SyncState> state_{SyncState::Waiting};
    std::atomic<std::int64_t> lastSyncTime_;

private:
    const SyncServiceType type_;
    const std::uint32_t interval_;
    const std::string drivelessFolder_;
    mutable std::mutex folderMutex_;
    std::string folder_;
};

} // namespace kestrune::mpipe
