#pragma once
// Writes an item's sync record once the item exists: a file or folder the
// driver creates only after the request that announced it was answered gets
// its record from the next pass of the record queue on. Not done (and tried
// again at the next pass) while the write fails.
#include <memory>
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/commands/IFileCommand.h"

namespace kestrune {

class CFileUpdateEaCommand : public IFileCommand {
public:
    // localPath: the item's full local path on the drive; the command owns
    // the record.
    CFileUpdateEaCommand(const std::string& localPath, std::unique_ptr<SyncRecord> record,
                         BOOL folder);

    const char* GetClassName() const override { return "CFileUpdateEaCommand"; }
    // Done exactly when the record was written (a folder keeps the
    // exclusion it has).
    BOOL Execute() override;

    const std::string& GetLocalPath() const { return localPath_; }
    const SyncRecord* GetRecord() const { return record_.get(); }
    BOOL IsFolder() const { return folder_; }

private:
    std::string localPath_;
    std::unique_ptr<SyncRecord> record_;
    BOOL folder_ = FALSE;
};

} // namespace kestrune
