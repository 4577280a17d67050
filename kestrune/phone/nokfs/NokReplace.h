#pragma once
// A rename onto a name that already exists (rename(2) as sed -i, an
// editor's save and mv -f use it) replaces the item of that name, on the
// drive and on the phone. The phone refuses to rename onto an existing
// name, so its item of that name is first put out of the way (a file under
// a temporary name of the engine's, an empty folder deleted), the rename
// runs, and then the old item is dropped, or put back when the rename
// failed: both names then keep their content on both sides.
#include <cstdint>
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "platform/win/NtStatus.h"

namespace kestrune {

class CNokFileSystem;

// What the drive holds under a rename's new name.
struct RenameTarget {
    // The drive holds an item of that name: the rename replaces it.
    bool exists = false;
    // That item is outside synchronisation: its phone copy is not the
    // drive's to replace. record is then its record.
    bool excluded = false;
    SyncRecord record;
    // Negative when the rename cannot replace the item: it is of the other
    // kind (a file onto a folder or the reverse), or a folder that is not
    // empty.
    NTSTATUS refusal = STATUS_SUCCESS;
};

// Looks at the drive's item at localPath (the engine view, before the
// driver renames anything) for a rename of a folder (sourceIsFolder) or a
// file.
RenameTarget InspectRenameTarget(const std::string& localPath, bool sourceIsFolder);

// The phone's item that a rename replaces, in the phone folder phoneFolder.
class CNokReplacedItem {
public:
    CNokReplacedItem(CNokFileSystem& fs, std::string phoneFolder, std::string name, bool folder);
    CNokReplacedItem(const CNokReplacedItem&) = delete;
    CNokReplacedItem& operator=(const CNokReplacedItem&) = delete;

    // Puts the phone's item out of the way. STATUS_SUCCESS also when the
    // phone has none. A folder that is not empty on the phone gives
    // STATUS_DIRECTORY_NOT_EMPTY; any other refusal of the phone an error
    // status as well, with a log line.
    NTSTATUS Clear();
    // After a rename that succeeded: the old item goes for good.
    void Commit();
    // After a rename that failed: the old item is back under its name.
    void Restore();

private:
    NTSTATUS ClearFile();
    NTSTATUS ClearFolder();

    CNokFileSystem& fs_;
    std::string phoneFolder_;
    std::string name_;
    bool folder_;
    // What Clear did: nothing, a file moved to aside_, a folder deleted.
    enum class Done { Nothing, FileAside, FolderDeleted } done_ = Done::Nothing;
    std::string aside_;
};

} // namespace kestrune
