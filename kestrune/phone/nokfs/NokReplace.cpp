// Replacing an item of the phone by a rename.
#include "kestrune/phone/nokfs/NokReplace.h"
#include "kestrune/phone/nokfs/NokRefusal.h"

#include <utility>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokCaseTwins.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// Whether the local folder holds anything.
bool HoldsEntries(const std::string& localFolder) {
    // FindFile starts the search and each FindNextFile steps to the next match. The "." and ".."
    // entries are skipped, so the first other entry answers true, and a folder with nothing else
    // answers false.
    CFileFind find;
    BOOL more = find.FindFile(paths::JoinLocalPath(localFolder, "*.*").c_str());
    while (more) {
        more = find.FindNextFile();
        if (!find.IsDots()) {
            return true;
        }
    }
    return false;
}

// Both not-found codes count, since the item asked about may be a file or a folder.
bool IsGone(std::uint32_t result) {
    return result == ECONA_FILE_NOT_FOUND || result == ECONA_FOLDER_NOT_FOUND;
}

} // namespace

// When nothing is at localPath, target comes back as constructed. A file meeting a folder, or a
// folder meeting one, is refused as a name collision, and a target folder holding entries is
// refused as not empty. Otherwise excluded is set from the target's sync record, which is copied
// out only when it is excluded.
RenameTarget InspectRenameTarget(const std::string& localPath, bool sourceIsFolder) {
    RenameTarget target;
    CFileFind find;
    if (!find.FindExact(localPath.c_str())) {
        return target;
    }
    // FindNextFile loads the found entry, so that IsDirectory can be asked of it.
    find.FindNextFile();
    target.exists = true;
    const bool isFolder = find.IsDirectory() != FALSE;
    find.Close();
    if (isFolder != sourceIsFolder) {
        target.refusal = STATUS_OBJECT_NAME_COLLISION;
        return target;
    }
    if (isFolder && HoldsEntries(localPath)) {
        target.refusal = STATUS_DIRECTORY_NOT_EMPTY;
        return target;
    }
    SyncRecord record;
    target.excluded =
        ReadSyncRecord(localPath, &record, isFolder ? TRUE : FALSE) && IsSyncExcluded(record);
    if (target.excluded) {
        target.record = record;
    }
    return target;
}

CNokReplacedItem::CNokReplacedItem(CNokFileSystem& fs, std::string phoneFolder, std::string name,
                                   bool folder)
    : fs_(fs), phoneFolder_(std::move(phoneFolder)), name_(std::move(name)), folder_(folder) {}

// The busy scope spans the whole clear, while each branch opens its own session.
NTSTATUS CNokReplacedItem::Clear() {
    CNokBusyScope busy(fs_);
    return folder_ ? ClearFolder() : ClearFile();
}

NTSTATUS CNokReplacedItem::ClearFile() {
    CNokFsSession session(fs_);
    if (!fs_.CheckSession(session, "RenameFileFolder: CONAOpenFS failed!")) {
        return STATUS_UNSUCCESSFUL;
    }
    ConaApi& api = fs_.Api();
    // The phone would not give the name back to its item once another
    // spelling of it is there.
    switch (FindOtherSpelling(api, session.Handle(), phoneFolder_, name_)) {
    case OtherSpelling::None:
        break;
    case OtherSpelling::Held:
        Log().Write("RENAME: %s (%s) is not replaced: the phone holds another item whose name "
                    "differs from it in letter case only.",
                    name_.c_str(), phoneFolder_.c_str());
        return STATUS_OBJECT_NAME_COLLISION;
    // When the folder cannot be listed, the rename is refused rather than risk a second spelling.
    case OtherSpelling::Unknown:
        Log().Write("RENAME: %s (%s) is not replaced: the phone's folder could not be listed.",
                    name_.c_str(), phoneFolder_.c_str());
        return STATUS_UNSUCCESSFUL;
    }
    // Kept under an aside name, which no listing takes for a user's file;
    // should the engine end in between, the next listing puts it back.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt draws a fresh aside name. ECONA_FILE_ALREADY_EXIST means that name is
        // taken, so three names are tried before the rename is refused as a collision.
        const std::string aside = NewAsideName(name_);
        const std::uint32_t r = api.CONARenameFile(session.Handle(), name_, aside, phoneFolder_);
        if (r == CONA_OK) {
            // aside_ and done_ tell Commit what to delete and Restore what to rename back.
            aside_ = aside;
            done_ = Done::FileAside;
            return STATUS_SUCCESS;
        }
        if (IsGone(r)) {
            // done_ stays Nothing, so Commit and Restore leave this item alone.
            return STATUS_SUCCESS; // nothing of that name on the phone
        }
        if (r != ECONA_FILE_ALREADY_EXIST) {
            fs_.LogApiError("RenameFileFolder: CONARenameFile failed!", r);
            Log().Write("RENAME: Could not replace %s (%s).", name_.c_str(), phoneFolder_.c_str());
            // Any other refusal is logged and mapped through PhoneRefusalStatus.
            return PhoneRefusalStatus(r);
        }
    }
    Log().Write("RENAME: Could not replace %s (%s).", name_.c_str(), phoneFolder_.c_str());
    return STATUS_OBJECT_NAME_COLLISION;
}

NTSTATUS CNokReplacedItem::ClearFolder() {
    CNokFsSession session(fs_);
    if (!fs_.CheckSession(session, "RenameFileFolder: CONAOpenFS failed!")) {
        return STATUS_UNSUCCESSFUL;
    }
    // Only an empty folder is replaced: what the phone keeps in it stays.
    const std::uint32_t r =
        fs_.Api().CONADeleteFolder(session.Handle(), name_, CONA_DELETE_FOLDER_EMPTY, phoneFolder_);
    // A deleted folder is recorded so that Restore can create it again. It comes back empty, as
    // only an empty one could have been deleted.
    if (r == CONA_OK) {
        done_ = Done::FolderDeleted;
        return STATUS_SUCCESS;
    }
    if (IsGone(r)) {
        return STATUS_SUCCESS;
    }
    // A folder holding items the drive does not show gets its own log line. Either way the status
    // comes from PhoneRefusalStatus.
    if (r == ECONA_FOLDER_NOT_EMPTY) {
        Log().Write("RENAME: Folder %s (%s) keeps items the drive does not show; the rename onto "
                    "it is refused.",
                    name_.c_str(), phoneFolder_.c_str());
    } else {
        fs_.LogApiError("RenameFileFolder: CONADeleteFolder failed!", r);
    }
    return PhoneRefusalStatus(r);
}

void CNokReplacedItem::Commit() {
    // Only a file set aside is left to delete. A folder already deleted needs no further step, so
    // any other state just resets.
    if (done_ != Done::FileAside) {
        done_ = Done::Nothing;
        return;
    }
    CNokBusyScope busy(fs_);
    CNokFsSession session(fs_);
    if (fs_.CheckSession(session, "RenameFileFolder: CONAOpenFS failed!")) {
        // A copy that cannot be deleted stays on the phone under its aside name and is only
        // logged. The rename itself still stands.
        if (const std::uint32_t r =
                fs_.Api().CONADeleteFile(session.Handle(), aside_, phoneFolder_);
            r != CONA_OK && !IsGone(r)) {
            fs_.LogApiError("RenameFileFolder: CONADeleteFile failed!", r);
            Log().Write("RENAME: The replaced copy of %s stays on the phone as %s (%s).",
                        name_.c_str(), aside_.c_str(), phoneFolder_.c_str());
        }
    }
    // Reset even when no session opened, so a later Commit or Restore does nothing.
    done_ = Done::Nothing;
}

void CNokReplacedItem::Restore() {
    if (done_ == Done::Nothing) {
        return;
    }
    CNokBusyScope busy(fs_);
    CNokFsSession session(fs_);
    if (fs_.CheckSession(session, "RenameFileFolder: CONAOpenFS failed!")) {
        ConaApi& api = fs_.Api();
        // A file set aside is renamed back to its name, and a deleted folder is created anew.
        const std::uint32_t r =
            done_ == Done::FileAside
                ? api.CONARenameFile(session.Handle(), aside_, name_, phoneFolder_)
                : api.CONACreateFolder(session.Handle(), name_, phoneFolder_);
        if (r != CONA_OK) {
            fs_.LogApiError("RenameFileFolder: restoring the replaced item failed!", r);
            Log().Write("RENAME: %s (%s) could not be put back%s%s.", name_.c_str(),
                        phoneFolder_.c_str(), done_ == Done::FileAside ? "; it is kept as " : "",
                        done_ == Done::FileAside ? aside_.c_str() : "");
        }
    }
    // Ends in Nothing whether or not the put-back worked. A failed put-back is only logged.
    done_ = Done::Nothing;
}

} // namespace kestrune
