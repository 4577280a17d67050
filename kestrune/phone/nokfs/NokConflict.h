#pragma once
// A file changed on the drive and on the phone since the two copies were
// last the same: neither overwrites the other. The drive's copy stays as the
// user left it, outside synchronisation with the edit kept and the failure
// mark as after a failed transfer; the phone keeps its own copy. Once the
// user includes the file again the drive's copy goes to the phone; deleting
// it on the drive leaves the phone's copy, which then comes to the drive.
#include <cstdint>
#include <string>

#include "common/syncrecord/SyncRecord.h"

namespace kestrune {

// The record of the drive's copy in a conflict: base (the drive's own
// record; none for a copy the phone never had) marked so, and knowing the
// phone's copy as it is now.
SyncRecord ConflictRecord(const SyncRecord* base, std::int64_t localTime, std::int64_t remoteTime,
                          std::uint32_t remoteSize, std::uint32_t remoteAttributes);

// The one "SYNC: Conflict:" log line of the drive's copy at localPath.
void LogConflict(const std::string& localPath);

} // namespace kestrune
