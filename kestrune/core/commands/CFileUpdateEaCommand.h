#pragma once
// Writes an item's sync record once the item exists: a file or folder the
// driver creates only after the request that announced it was answered gets
// its record from the next pass of the record queue on. Not done (and tried
// again at the next pass) while the item is missing or the write fails.
//
// The record belongs to one item. The first item found at the path is taken
// as it and known from then on by its identity (inode and time), so the
// record never lands on an item that took the name later; and a record
// whose item does not appear within GIVE_UP_SECONDS is given up (logged),
// so it neither waits for ever nor lands on a newcomer of the same name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/commands/IFileCommand.h"
#include "platform/ntfile/NtFile.h"

namespace kestrune {

class IDriverClock;

class CFileUpdateEaCommand : public IFileCommand {
public:
    // How long a record waits for its item (or for a write that keeps
    // failing) after it was queued. The item normally appears as soon as the
    // driver has the answer to its create.
    static constexpr std::int64_t GIVE_UP_SECONDS = 10;

    // localPath: the item's full local path on the drive; the command owns
    // the record. clock: the driver link's clock (not owned); null for the
    // system clock.
    CFileUpdateEaCommand(const std::string& localPath, std::unique_ptr<SyncRecord> record,
                         BOOL folder, IDriverClock* clock = nullptr);

    const char* GetClassName() const override { return "CFileUpdateEaCommand"; }
    // Done when the record was written on its item (a folder keeps the
    // exclusion it has), or when it was given up.
    BOOL Execute() override;

    const std::string& GetLocalPath() const { return localPath_; }
    // The item's local path.
    std::string GetPath() const override { return localPath_; }
    const SyncRecord* GetRecord() const { return record_.get(); }
    BOOL IsFolder() const { return folder_; }

private:
    std::int64_t Now() const;
    // Logs why the record is not written; done.
    BOOL GiveUp(const char* why);

    std::string localPath_;
    std::unique_ptr<SyncRecord> record_;
    BOOL folder_ = FALSE;
    IDriverClock* clock_ = nullptr;
    std::int64_t queued_ = 0;
    // The item, once it was there and a write on it failed.
    std::optional<ntfile::FileIdentity> item_;
};

} // namespace kestrune
