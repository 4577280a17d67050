/*
 * Runs the Exchange mail service. Each loop of Run checks that the folder still exists, logs on
 * through the environment's session factory, hands one export job to the session, drops the
 * session, then sleeps a full interval in one-second steps. Init creates a session only when none
 * is held, so a session whose logon failed is kept and reused until Close. The last sync time
 * moves on only after a complete export, and never past the oldest mail that failed. Stop is
 * noticed only between loops, once a wait has run out.
 */
#include "kestrunempipe/sync/ExchangeSync.h"

#include "kestrunempipe/base/SyncLog.h"
#include "kestrunempipe/base/SyncMessages.h"

namespace kestrune::mpipe {

// The account's last sync time seeds the base class; the message folder, range and status are
// copied for the export jobs.
ExchangeSync::ExchangeSync(std::shared_ptr<const SyncEnvironment> env, std::string folder,
                           std::uint32_t intervalSeconds, const MailFeedAccount& account)
    : SyncServiceBase(std::move(env), SyncServiceType::Exchange, std::move(folder), intervalSeconds,
                      account.lastSyncTime),
      messageFolder_(account.messageFolder), syncRange_(account.syncRange),
      mailStatus_(account.mailStatus) {
    WriteSyncLog(msg::kExchangeCreated);
}

// A service destroyed while it still holds a session releases it here, which logs off.
ExchangeSync::~ExchangeSync() {
    Close();
}

bool ExchangeSync::Init() {
    if (!session_) {
        // Without a factory, session_ stays null and Init fails with state WaitingLogonError.
        if (env_->exchangeSessions)
            session_ = env_->exchangeSessions();
        // A failed logon keeps its object until Close; the pass then finds
        // no inbox and exports nothing.
        if (!session_ || !session_->Logon()) {
            state_ = SyncState::WaitingLogonError;
            return false;
        }
    }
    WriteSyncLog(msg::kExchangeInitOk);
    return true;
}

void ExchangeSync::Close() {
    session_.reset();
}

// Example: last sync time 1000 with a 60-second interval gives 1060; before the first write-back,
// the account's value is used.
std::int64_t ExchangeSync::GetNextSyncTime() const {
    return GetLastSyncTime() + GetInterval();
}

void ExchangeSync::ExportMessages() {
    // With no session (no factory, or after Close) nothing is exported and the sync time is kept.
    if (!session_)
        return;
    ExchangeExportJob job;
    job.folder = GetFolder();
    job.lastSyncTime = GetLastSyncTime();
    job.syncRange = syncRange_;
    job.mailStatus = mailStatus_;
    // The job points at this service's stop flag, so the export can see a Stop while it runs.
    job.stopFlag = &stop_;
    const ExchangeExportResult result = session_->ExportMessages(job);
    // An incomplete pass writes nothing back, so lastSyncTime_ keeps its value.
    if (result.complete)
        SaveSyncTime(result.oldestFailed);
}

void ExchangeSync::SaveSyncTime(std::optional<std::int64_t> notAfter) {
    // Targets the Exchange protocol key of this folder; the log line appears only when the write
    // succeeded.
    if (auto text =
            WriteBackSyncTime(MailProtocolKeyPath(FolderKey(), MailProtocol::Exchange), notAfter))
        WriteSyncLog(msg::kExchangeLastSync, text->c_str());
}

int ExchangeSync::Run() {
    try {
        if (!BeginRun())
            return 0;
        while (stop_ == 0) {
            if (!FolderExists())
                break;
            // Init's result is not checked; ExportMessages runs with whatever session Init left,
            // or returns at once when there is none.
            Init();
            ExportMessages();
            // Closing at the end of each loop makes the next loop log on afresh.
            Close();
            // The stop flag is looked at again only when the wait is over.
            for (std::uint64_t slept = 0; slept < IntervalMs();)
                slept += SleepStep();
        }
        // Reached when Stop is set or the folder has gone; either case leaves state WaitingOk.
        state_ = SyncState::WaitingOk;
        return 1;
    } catch (...) {
        WriteSyncLog(msg::kExchangeBroken);
        state_ = SyncState::WaitingError;
        return 0;
    }
}

} // namespace kestrune::mpipe
