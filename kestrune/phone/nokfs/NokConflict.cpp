/*
 * Builds the sync record and the log line for a file changed on both sides.
 */
#include "kestrune/phone/nokfs/NokConflict.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/win/NtStatus.h"

namespace kestrune {

SyncRecord ConflictRecord(const SyncRecord* base, std::int64_t localTime, std::int64_t remoteTime,
                          std::uint32_t remoteSize, std::uint32_t remoteAttributes) {
    // Copies base when given, keeping its other fields; otherwise starts from a default record.
    SyncRecord record = base != nullptr ? *base : SyncRecord{};
    record.Kind = SyncRecordKind::MobileFile;
    record.LocalChanged = 1;
    record.SyncOff = 1;
    // SyncOff with no target keeps the copy out of transfers, and the status carries the
    // name-collision code as its failure mark.
    record.SyncTarget = SyncTarget::None;
    record.Status = SyncRecordStatusFromNtStatus(STATUS_OBJECT_NAME_COLLISION);
    // Records the drive's time together with the phone's current time, size and attributes.
    record.ModifiedTime = localTime;
    record.RemoteModifiedTime = remoteTime;
    record.RemoteSize = remoteSize;
    record.RemoteAttributes = remoteAttributes;
    return record;
}

void LogConflict(const std::string& localPath) {
    CApplicationLog::Instance().Write(
        "SYNC: Conflict: %s was changed on the drive and on the phone. The drive keeps its "
        "copy, outside synchronisation; the phone keeps its own. Include the file again "
        "to send the drive's copy, or delete it on the drive to get the phone's.",
        localPath.c_str());
}

} // namespace kestrune
