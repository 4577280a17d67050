#include "kestrune/core/commands/CFileUpdateEaCommand.h"

#include "kestrune/core/syncrecord/SyncRecordAccess.h"

namespace kestrune {

CFileUpdateEaCommand::CFileUpdateEaCommand(const std::string& localPath,
                                           std::unique_ptr<SyncRecord> record, BOOL folder)
    : localPath_(localPath), record_(std::move(record)), folder_(folder) {}

BOOL CFileUpdateEaCommand::Execute() {
    if (!record_) {
        return TRUE; // nothing to write
    }
    return WriteSyncRecord(localPath_, record_.get(), folder_, TRUE);
}

} // namespace kestrune
