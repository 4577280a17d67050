/*
 * Each run looks for the item at the local path, checks it against the identity pinned after an
 * earlier failed write, and writes the record. The time taken at construction bounds how long runs
 * keep returning not done.
 */
#include "kestrune/core/commands/CFileUpdateEaCommand.h"

#include "kestrune/core/driver/IDriverClock.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

namespace kestrune {

CFileUpdateEaCommand::CFileUpdateEaCommand(const std::string& localPath,
                                           std::unique_ptr<SyncRecord> record, BOOL folder,
                                           IDriverClock* clock)
    : localPath_(localPath), record_(std::move(record)), folder_(folder), clock_(clock),
      queued_(Now()) {}

std::int64_t CFileUpdateEaCommand::Now() const {
    // Without a driver clock the system clock gives the time, both for queued_ and for the give-up
    // check.
    return (clock_ != nullptr ? *clock_ : SystemDriverClock()).Now();
}

BOOL CFileUpdateEaCommand::GiveUp(const char* why) {
    CApplicationLog::Instance().Write("ERROR: Record of %s not written: %s", localPath_.c_str(),
                                      why);
    return TRUE;
}

BOOL CFileUpdateEaCommand::Execute() {
    if (!record_) {
        return TRUE; // nothing to write
    }
    ntfile::FileIdentity seen;
    if (QueryItemIdentity(localPath_, folder_, seen)) {
        if (item_ && !(seen == *item_)) {
            return GiveUp("another item took its place");
        }
        const NTSTATUS written =
            WriteSyncRecordOnItem(localPath_, record_.get(), folder_, TRUE, seen);
        if (written == STATUS_SUCCESS) {
            return TRUE;
        }
        // A missing name means the item was gone by the time of the write, so no identity is
        // pinned and the next run takes the first item it finds.
        if (written != STATUS_OBJECT_NAME_NOT_FOUND) {
            item_ = seen; // it was there and stayed: the next try is on it alone
        }
    } else if (item_) {
        return GiveUp("the item went away");
    }
    // Example: queued at 100, a run at 110 gives 10 >= 10 and gives up; a run at 109 returns not
    // done and waits for the next pass.
    if (Now() - queued_ >= GIVE_UP_SECONDS) {
        return GiveUp(item_ ? "it cannot be written" : "the item did not appear");
    }
    return FALSE;
}

} // namespace kestrune
