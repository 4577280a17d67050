// Rename, move and restore on the phone.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/commands/CFileContentUpdateCommand.h"
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/status/NtStatusName.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokConflict.h"
#include "kestrune/phone/nokfs/NokNameRule.h"
#include "kestrune/phone/nokfs/NokReplace.h"
#include "kestrune/phone/nokfs/NokTree.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// "\Memory card\Images" -> "\Memory card"; a path without a second
// backslash is its own drive part.
std::string DrivePart(const std::string& folderPath) {
    const auto second = folderPath.find('\\', 1);
    return second == std::string::npos ? folderPath : folderPath.substr(0, second);
}

// The folder dialog of a rename or move, shown whatever the setting says.
std::unique_ptr<CProgressDialog> FolderDialog(const char* title) {
    auto dialog = std::make_unique<CProgressDialog>(ProgressDialogAnimation::Transfer, TRUE);
    dialog->SetTotal(25);
    dialog->Start();
    dialog->SetTitle(title);
    return dialog;
}

void CloseDialog(std::unique_ptr<CProgressDialog>& dialog) {
    if (dialog) {
        dialog->Complete();
        dialog->Stop();
        dialog.reset();
    }
}

} // namespace

NTSTATUS CNokFileSystem::DoRenameFile(CFileObject* fo, const std::string& newPath) {
    if (fo == nullptr || fo->GetParent() == nullptr) {
        return STATUS_SUCCESS;
    }
    const std::string oldPath = fo->GetPath();
    const NTSTATUS result = RenameItem(fo, newPath);
    if (result >= 0) {
        // An upload put off for the item (or for files below it) follows
        // it, and so do those that wait for their next try.
        deferred_.Moved(oldPath, newPath);
        retries_.Moved(oldPath, newPath);
    }
    return result;
}

NTSTATUS CNokFileSystem::RenameItem(CFileObject* fo, const std::string& newPath) {
    // Whether the phone is there or not, and whether the item goes to it now
    // or later: a name it cannot hold would keep the item from it for good.
    const auto slash = newPath.rfind('\\');
    if (slash == std::string::npos) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    const std::string newFolder = newPath.substr(0, slash);
    const std::string newName = newPath.substr(slash + 1);
    if (fo->IsFolder() ? !PhoneCanHoldFolderName(newName) : !PhoneCanHoldName(newName)) {
        return RefuseNameThePhoneCannotHold("RENAME", newName);
    }
    SyncRecord head;
    const bool recorded = LoadSyncRecordHead(fo, &head) != FALSE;
    if (recorded && IsSyncExcluded(head)) {
        return LetExcludedItemGo(fo, head, "RENAME");
    }
    if (!IsConnected()) {
        // An item only the drive knows is the drive's to rename; it goes to
        // the phone under its last name.
        if (!recorded) {
            return RenameDriveItemOffline(fo, newPath);
        }
        Log().Write("%s", kOfflineText);
        return STATUS_ACCESS_DENIED;
    }
    const std::string folderPath = fo->GetParent()->GetPath();
    if (folderPath == "\\") {
        return STATUS_ACCESS_DENIED;
    }
    if (!fo->IsFolder() && recorded && IsUploadWaiting(head) && head.RemoteModifiedTime == 0) {
        if (const NTSTATUS alone = RenameUnsentFile(fo, newPath, head); alone != STATUS_PENDING) {
            return alone;
        }
    }
    // Beside the memory drives there is no phone folder to move to.
    if (newFolder.empty() || newName.empty()) {
        return STATUS_ACCESS_DENIED;
    }
    std::string phoneFolder;
    if (!MapToRemotePath(folderPath, phoneFolder) || phoneFolder.empty()) {
        return STATUS_ACCESS_DENIED;
    }
    std::string newPhoneFolder = phoneFolder;
    if (newFolder != folderPath) {
        CFileSystemMap* tree = GetFileSystemMap();
        CFileObject* target = tree != nullptr ? tree->GetFolderObject(newFolder) : nullptr;
        if (target == nullptr || !MapToRemotePath(target->GetRemotePath(), newPhoneFolder) ||
            newPhoneFolder.empty()) {
            return STATUS_ACCESS_DENIED;
        }
    }
    // What the drive holds under the new name is replaced, as rename(2)
    // replaces it: on the phone too, or not at all.
    const RenameTarget target = InspectRenameTarget(LocalPathOf(newPath), fo->IsFolder() != FALSE);
    if (target.refusal < 0) {
        Log().Write("RENAME: %s cannot replace %s (%s).", fo->GetName().c_str(), newName.c_str(),
                    GetNtStatusName(target.refusal));
        return target.refusal;
    }
    if (target.exists && target.excluded) {
        if (fo->IsFolder()) {
            Log().Write("RENAME: %s is outside synchronisation; the rename onto it is refused.",
                        newName.c_str());
            return STATUS_OBJECT_NAME_COLLISION;
        }
        return ReplaceExcluded(fo, phoneFolder, newName, target.record);
    }
    if (target.exists && !fo->IsFolder()) {
        if (const NTSTATUS kept = KeepBothIfReplacedChanged(fo, phoneFolder, newPath);
            kept != STATUS_PENDING) {
            return kept;
        }
    }
    std::unique_ptr<CNokReplacedItem> replaced;
    if (target.exists) {
        replaced = std::make_unique<CNokReplacedItem>(*this, newPhoneFolder, newName,
                                                      fo->IsFolder() != FALSE);
        if (const NTSTATUS cleared = replaced->Clear(); cleared < 0) {
            return cleared;
        }
    }
    const std::string drivePart = DrivePart(folderPath);
    NTSTATUS result = STATUS_SUCCESS;
    if (newFolder == folderPath) {
        try {
            result =
                RenameFileFolder(phoneFolder, drivePart, fo->GetName(), newName, fo->IsFolder());
        } catch (...) {
            Log().Write("ERRORX: DoRenameFile: fo %s newFileObjectName %s", fo->GetName().c_str(),
                        newPath.c_str());
            result = STATUS_SUCCESS;
        }
    } else {
        result = MoveFileFolder(newPhoneFolder, phoneFolder, newName, fo->GetName(), fo->IsFolder(),
                                drivePart);
    }
    if (replaced) {
        if (result >= 0) {
            replaced->Commit();
            Log().Write("RENAME: Replaced %s with %s.", newName.c_str(), fo->GetName().c_str());
        } else {
            replaced->Restore();
        }
    }
    return result;
}

NTSTATUS CNokFileSystem::RenameDriveItemOffline(CFileObject* fo, const std::string& newPath) {
    const std::string target = LocalPathOf(newPath);
    CFileFind find;
    if (target.empty() || !find.FindExact(target.c_str())) {
        return STATUS_SUCCESS;
    }
    find.FindNextFile();
    const bool folder = find.IsDirectory() != FALSE;
    find.Close();
    SyncRecord replaced;
    if (!ReadSyncRecord(target, &replaced, folder ? TRUE : FALSE)) {
        return STATUS_SUCCESS; // the drive's own item, replaced on the drive only
    }
    if (folder) {
        if (IsSyncExcluded(replaced)) {
            return STATUS_SUCCESS;
        }
        // A folder the phone knows is not replaced without it.
        Log().Write("%s", kOfflineText);
        return STATUS_ACCESS_DENIED;
    }
    // Saved over a file the phone knows: the new content is an edit of that
    // file, which it is sent as. A copy whose content never arrived is no
    // edit's base: the new file meets the phone's as a new item.
    if (fo->IsFolder() || IsContentMissing(replaced)) {
        return STATUS_SUCCESS;
    }
    if (replaced.Kind == SyncRecordKind::MobileFile) {
        replaced.LocalChanged = 1;
    }
    if (!WriteSyncRecord(GetObjectLocalPath(fo), &replaced, FALSE, TRUE)) {
        Log().Write("RENAME: %s could not take over the record of %s.", fo->GetName().c_str(),
                    newPath.c_str());
    }
    return STATUS_SUCCESS;
}

NTSTATUS CNokFileSystem::RenameUnsentFile(CFileObject* fo, const std::string& newPath,
                                          const SyncRecord& head) {
    std::string phoneFolder;
    if (!MapToRemotePath(fo->GetParent()->GetPath(), phoneFolder) || phoneFolder.empty()) {
        return STATUS_PENDING;
    }
    {
        // Only a phone that says it holds no such file leaves the rename to
        // the drive.
        CNokBusyScope busy(*this);
        CNokFsSession session(*this);
        if (!session.IsOpen()) {
            return STATUS_PENDING;
        }
        ConaFileInfo info;
        const std::uint32_t r =
            Api().CONAGetFileInfo(session.Handle(), fo->GetName(), &info, phoneFolder);
        if (r == CONA_OK) {
            Api().CONAFreeFileInfoStructure(&info);
        }
        if (!IsPhoneItemGone(r)) {
            return STATUS_PENDING;
        }
    }
    const std::string target = LocalPathOf(newPath);
    const RenameTarget replaced = InspectRenameTarget(target, false);
    if (replaced.refusal < 0 || (replaced.exists && replaced.excluded)) {
        return STATUS_PENDING;
    }
    SyncRecord taken;
    if (replaced.exists && ReadSyncRecord(target, &taken, FALSE) &&
        taken.Kind == SyncRecordKind::MobileFile && !IsContentMissing(taken)) {
        // Saved over a file the phone knows: the new content is an edit of
        // that file, sent over the phone's copy as such.
        MarkUploadWaiting(taken);
        taken.Status = head.Status;
        if (!WriteSyncRecord(GetObjectLocalPath(fo), &taken, FALSE, TRUE)) {
            Log().Write("RENAME: %s could not take over the record of %s.", fo->GetName().c_str(),
                        newPath.c_str());
        }
    }
    Log().Write("RENAME: %s is renamed on the drive alone: its content has not reached the phone "
                "yet, and goes there as %s.",
                fo->GetName().c_str(), newPath.c_str());
    return STATUS_SUCCESS;
}

NTSTATUS CNokFileSystem::KeepBothIfReplacedChanged(CFileObject* fo, const std::string& phoneFolder,
                                                   const std::string& newPath) {
    const std::string target = LocalPathOf(newPath);
    const auto slash = newPath.rfind('\\');
    SyncRecord record;
    CFileSystemMap* tree = GetFileSystemMap();
    CFileObjectsMap* folder =
        tree != nullptr ? tree->FindFolderMap(newPath.substr(0, slash)) : nullptr;
    CFileObject* replaced =
        folder != nullptr ? folder->FindObject(newPath.substr(slash + 1)) : nullptr;
    CTime phoneTime;
    DWORD phoneSize = 0;
    if (replaced == nullptr || replaced->IsFolder() || !ReadSyncRecord(target, &record, FALSE) ||
        IsContentMissing(record) || !PhoneCopyChanged(replaced, record, phoneTime, phoneSize)) {
        return STATUS_PENDING; // replaced on the phone as well
    }
    // Saved by rename over a file the phone changed since no listing saw:
    // the drive keeps the save, outside synchronisation, the phone its edit.
    const paths::MappedPath mapped = paths::MapLocalPath(GetObjectLocalPath(fo));
    struct stat st {};
    const std::int64_t localTime =
        mapped && ::stat(mapped.path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : Now();
    const NTSTATUS result = ReplaceExcluded(fo, phoneFolder, replaced->GetName(),
                                            ConflictRecord(&record, localTime, phoneTime.GetTime(),
                                                           phoneSize, record.RemoteAttributes));
    if (result >= 0) {
        LogConflict(target);
    }
    return result;
}

NTSTATUS CNokFileSystem::ReplaceExcluded(CFileObject* fo, const std::string& phoneFolder,
                                         const std::string& newName, const SyncRecord& kept) {
    // The renamed file leaves the phone under its old name, or the rename
    // is refused; then it takes over the excluded record, which goes with
    // it when the driver renames it.
    const auto removed = static_cast<NTSTATUS>(DeleteFileFolder(phoneFolder, fo->GetName(), FALSE));
    if (removed < 0) {
        return removed;
    }
    SyncRecord record = kept;
    if (record.Kind == SyncRecordKind::MobileFile) {
        record.LocalChanged = 1; // the new content, once the file is included again
    }
    if (!WriteSyncRecord(GetObjectLocalPath(fo), &record, FALSE, TRUE)) {
        Log().Write("RENAME: %s could not take over the record of %s.", fo->GetName().c_str(),
                    newName.c_str());
    }
    Log().Write("RENAME: %s replaces %s, which stays outside synchronisation; the phone keeps its "
                "copy of %s.",
                fo->GetName().c_str(), newName.c_str(), newName.c_str());
    return STATUS_SUCCESS;
}

std::string CNokFileSystem::LocalPathOf(const std::string& path) const {
    IDriveEngine* driver = GetDriver();
    if (driver == nullptr) {
        return std::string();
    }
    return driver->GetDriverLink().GetRootPath() + "\\" + name_ + path;
}

NTSTATUS CNokFileSystem::RenameFileFolder(const std::string& phoneFolder,
                                          const std::string& drivePart, const std::string& oldName,
                                          const std::string& newName, BOOL isFolder) {
    CNokBusyScope busy(*this);
    std::unique_ptr<CProgressDialog> dialog;
    try {
        if (isFolder) {
            dialog = FolderDialog("Renaming...");
        }
        CNokFsSession session(*this);
        if (!CheckSession(session, "RenameFileFolder: CONAOpenFS failed!")) {
            CloseDialog(dialog);
            // The phone kept the old name: the drive must not take the new one.
            return STATUS_UNSUCCESSFUL;
        }
        NTSTATUS result = STATUS_SUCCESS;
        const std::uint32_t r =
            isFolder ? Api().CONARenameFolder(session.Handle(), oldName, newName, phoneFolder)
                     : Api().CONARenameFile(session.Handle(), oldName, newName, phoneFolder);
        if (r == CONA_OK) {
            Log().Write(isFolder ? "RENAME: Renamed folder %s to %s."
                                 : "RENAME: Renamed file %s to %s.",
                        oldName.c_str(), newName.c_str());
        } else if (isFolder && r == ECONA_FOLDER_NOT_EMPTY) {
            // Renamed by copying; a copy that did not arrive whole leaves
            // the folder as it was, and the drive keeps the old name too.
            result = EqualsNoCase(oldName, newName)
                         ? RenameTreeCaseByCopy(session.Handle(), phoneFolder, oldName, newName,
                                                drivePart, dialog.get())
                         : MoveTreeByCopy(session.Handle(), phoneFolder, phoneFolder, oldName,
                                          newName, drivePart, dialog.get());
            if (result == STATUS_NO_MEMORY) {
                Log().Write("ERROR: No more memory can be allocated on mobile side (%s).",
                            GetNtStatusName(result));
                result = STATUS_DIRECTORY_NOT_EMPTY;
            }
        } else {
            LogApiError("RenameFileFolder: CONARenameFolder failed!", r);
            // Refused by the phone: answered with an error, so that the
            // drive and the phone keep the same name. A name the phone holds
            // already (one the drive does not show, or the same name in
            // other letter case) is "exists".
            result = (r == ECONA_FILE_ALREADY_EXIST || r == ECONA_FOLDER_ALREADY_EXIST)
                         ? STATUS_OBJECT_NAME_COLLISION
                     : (r == ECONA_FILE_NO_PERMISSION || r == ECONA_FOLDER_NO_PERMISSION)
                         ? STATUS_ACCESS_DENIED
                     : (r == ECONA_FILE_NAME_INVALID || r == ECONA_FOLDER_NAME_INVALID)
                         ? STATUS_OBJECT_NAME_INVALID
                         : STATUS_UNSUCCESSFUL;
        }
        session.Close("RenameFileFolder: CONACloseFS failed!");
        CloseDialog(dialog);
        return result;
    } catch (...) {
        dialog.reset();
        Log().Write("ERRORX: RenameFileFolder: drivePath=%s oldName=%s newName=%s",
                    phoneFolder.c_str(), oldName.c_str(), newName.c_str());
        return STATUS_OBJECT_NAME_INVALID;
    }
}

NTSTATUS CNokFileSystem::MoveFileFolder(const std::string& newPhoneFolder,
                                        const std::string& oldPhoneFolder,
                                        const std::string& newName, const std::string& oldName,
                                        BOOL isFolder, const std::string& drivePart) {
    CNokBusyScope busy(*this);
    std::unique_ptr<CProgressDialog> dialog;
    void* data = nullptr;
    try {
        if (isFolder) {
            dialog = FolderDialog("Moving...");
            CNokFsSession session(*this);
            if (!session.IsOpen()) {
                LogApiError("MoveFileFolder: CONAOpenFS failed!", session.OpenResult());
                CloseDialog(dialog);
                return STATUS_UNSUCCESSFUL;
            }
            // A move that did not arrive whole is refused: the old tree
            // stays on the phone and the folder stays where it was.
            const NTSTATUS moved = MoveTreeByCopy(session.Handle(), oldPhoneFolder, newPhoneFolder,
                                                  oldName, newName, drivePart, dialog.get());
            CloseDialog(dialog);
            session.Close("MoveFileFolder: CONACloseFS failed!");
            return moved;
        }
        CNokFsSession session(*this);
        if (!CheckSession(session, "MoveFileFolder: CONAOpenFS failed!")) {
            return STATUS_UNSUCCESSFUL;
        }
        data = Api().CONAAllocFileDataMemory(0);
        if (data == nullptr) {
            return STATUS_NO_MEMORY;
        }
        NTSTATUS result = STATUS_SUCCESS;
        std::string name = oldName;
        ConaFileInfo record;
        record.name = name.data();
        if (const std::uint32_t r =
                Api().CONAReadFile(session.Handle(), &record, &data, 0, oldPhoneFolder);
            r != CONA_OK) {
            LogApiError("MoveFileFolder: CONAReadFile failed!", r);
            result = STATUS_UNSUCCESSFUL;
        } else {
            std::string target = newName;
            record.name = target.data();
            if (const std::uint32_t w =
                    Api().CONAWriteFile(session.Handle(), &record, data, newPhoneFolder);
                w != CONA_OK) {
                LogApiError("MoveFileFolder: CONAWriteFile failed!", w);
                result = w == ECONA_MEMORY_FULL          ? STATUS_NO_MEMORY
                         : w == ECONA_CANCELLED          ? STATUS_CANCELLED
                         : w == ECONA_FILE_ALREADY_EXIST ? STATUS_OBJECT_NAME_COLLISION
                         : w == ECONA_FILE_NAME_INVALID  ? STATUS_OBJECT_NAME_INVALID
                                                         : STATUS_UNSUCCESSFUL;
            } else if (Api().CONADeleteFile(session.Handle(), oldName, oldPhoneFolder) == CONA_OK) {
                Log().Write("DELETE: Deleted %s (%s).", oldName.c_str(), oldPhoneFolder.c_str());
            }
        }
        session.Close("MoveFileFolder: CONACloseFS failed!");
        if (const std::uint32_t f = Api().CONAFreeFileDataMemory(data); f != CONA_OK) {
            LogApiError("MoveFileFolder: CONAFreeFileDataMemory failed!", f);
        }
        data = nullptr;
        return result;
    } catch (...) {
        if (data != nullptr) {
            Api().CONAFreeFileDataMemory(data);
        }
        dialog.reset();
        Log().Write("ERRORX: MoveFileFolder: newFolder=%s oldFolder=%s newName=%s oldName=%s",
                    newPhoneFolder.c_str(), oldPhoneFolder.c_str(), newName.c_str(),
                    oldName.c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CNokFileSystem::DoRestoreFile(const std::string&, CFileObject* item) {
    if (item == nullptr || item->GetParent() == nullptr) {
        return STATUS_SUCCESS;
    }
    IDriveEngine* driver = GetDriver();
    if (item->IsFolder()) {
        item->GetParent()->SetRefreshTime(CTime(0));
        if (CFileSystemMap* tree = GetFileSystemMap()) {
            if (CFileObjectsMap* own = tree->FindFolderMap(item->GetPath())) {
                own->SetRefreshTime(CTime(0));
            }
            const NTSTATUS result = DoCreateDirectory(item);
            if (result >= 0 && driver != nullptr) {
                driver->QueueFileCommand(
                    std::make_unique<CRefreshDirectoryCommand>(item, driver, tree));
            }
            return result;
        }
        return DoCreateDirectory(item);
    }
    CFileObject* folder = item->GetParentFolderObject();
    const NTSTATUS result = DoCreateFile(folder, item->GetName());
    if (result >= 0 && driver != nullptr) {
        driver->QueueFileCommand(
            std::make_unique<CFileContentUpdateCommand>(item->GetPath(), this));
    }
    return result;
}

} // namespace kestrune
