// Delete on the phone: a drive item deleted (or moved off the phone's
// folders) goes from the phone as well, as far as the drive knew it; a create
// the drive could not finish is taken back; the empty file of a first upload
// that never arrived goes.
#include <string>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokRefusal.h"
#include "kestrune/phone/nokfs/NokTree.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

} // namespace

NTSTATUS CNokFileSystem::DoDeleteFile(CFileObject* fo) {
    if (fo == nullptr || fo->GetParent() == nullptr) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS result = DeleteItem(fo);
    if (result >= 0) {
        deferred_.Dropped(fo->GetPath());
        retries_.Dropped(fo->GetPath());
    }
    return result;
}

NTSTATUS CNokFileSystem::DeleteItem(CFileObject* fo) {
    try {
        SyncRecord head;
        // Without a readable record the phone is left alone: the item is
        // deleted on the drive only, and nothing the drive cannot vouch for
        // is removed from the phone.
        if (!LoadSyncRecordHead(fo, &head)) {
            return STATUS_SUCCESS;
        }
        if (IsSyncExcluded(head)) {
            return LetExcludedItemGo(fo, head, "DELETE");
        }
        if (!IsConnected()) {
            Log().Write("%s", kOfflineText);
            return STATUS_ACCESS_DENIED;
        }
        if (fo->GetParent()->GetPath() == "\\") {
            return STATUS_ACCESS_DENIED;
        }
        std::string phoneFolder;
        if (!MapToRemotePath(fo->GetParent()->GetPath(), phoneFolder) || phoneFolder.empty()) {
            return STATUS_ACCESS_DENIED;
        }
        if (!fo->IsFolder()) {
            // The drive's delete meets a phone edit no listing has seen:
            // the drive's copy goes, the edit stays and comes to the drive
            // with the folder's next listing.
            CTime phoneTime;
            DWORD phoneSize = 0;
            if (PhoneCopyChanged(fo, head, phoneTime, phoneSize)) {
                Log().Write("DELETE: %s was changed on the phone since it was last synchronised; "
                            "the phone keeps it, and the drive gets it back (%s).",
                            fo->GetName().c_str(), phoneFolder.c_str());
                fo->GetParent()->SetRefreshTime(CTime(0));
                return STATUS_SUCCESS;
            }
            return static_cast<NTSTATUS>(DeleteFileFolder(phoneFolder, fo->GetName(), FALSE));
        }
        // Only what the drive knew of the folder goes from the phone; a
        // folder the phone cannot delete stays on both sides.
        CNokBusyScope busy(*this);
        CNokFsSession session(*this);
        if (!CheckSession(session, "DeleteFileFolder: CONAOpenFS failed!")) {
            return STATUS_UNSUCCESSFUL;
        }
        CFileSystemMap* tree = GetFileSystemMap();
        const std::uint32_t r =
            DeletePhoneTree(*this, session.Handle(), phoneFolder, fo->GetName(),
                            tree != nullptr ? tree->FindFolderMap(fo->GetPath()) : nullptr, true);
        session.Close("DeleteFileFolder: CONACloseFS failed!");
        if (r == CONA_OK || IsPhoneItemGone(r)) {
            return STATUS_SUCCESS;
        }
        Log().Write("DELETE: Could not delete folder %s (%s).", fo->GetName().c_str(),
                    phoneFolder.c_str());
        // What the phone keeps is shown when the folder is opened again.
        if (tree != nullptr) {
            if (CFileObjectsMap* own = tree->FindFolderMap(fo->GetPath())) {
                own->SetRefreshTime(CTime(0));
            }
        }
        fo->GetParent()->SetRefreshTime(CTime(0));
        return PhoneRefusalStatus(r);
    } catch (...) {
        Log().Write("ERRORX: DoDeleteFile: fo %s", fo->GetName().c_str());
        return STATUS_SUCCESS;
    }
}

NTSTATUS CNokFileSystem::UndoCreate(CFileObject* fo) {
    if (fo == nullptr || fo->GetParent() == nullptr || !IsConnected()) {
        return STATUS_SUCCESS;
    }
    try {
        std::string phoneFolder;
        if (fo->GetParent()->GetPath() == "\\" ||
            !MapToRemotePath(fo->GetParent()->GetPath(), phoneFolder) || phoneFolder.empty()) {
            return STATUS_SUCCESS;
        }
        bool removed = false;
        if (!fo->IsFolder()) {
            // Only the empty file the create made goes: content the phone
            // got for it meanwhile is kept.
            DWORD size = 0;
            if (!GetRemoteFileInfo(fo, nullptr, &size)) {
                return STATUS_SUCCESS; // not there (any more)
            }
            removed = size == 0 && RemoveEmptyPhoneFile(fo, phoneFolder, nullptr);
        } else {
            // Nothing is known in the new folder: it goes only while empty.
            CNokBusyScope busy(*this);
            CNokFsSession session(*this);
            if (!CheckSession(session, "UndoCreate: CONAOpenFS failed!")) {
                return STATUS_UNSUCCESSFUL;
            }
            const std::uint32_t r =
                DeletePhoneTree(*this, session.Handle(), phoneFolder, fo->GetName(), nullptr, true);
            session.Close("UndoCreate: CONACloseFS failed!");
            removed = r == CONA_OK || IsPhoneItemGone(r);
        }
        if (removed) {
            Log().Write("CREATE: Removed %s (%s) again: the drive could not make it.",
                        fo->GetName().c_str(), phoneFolder.c_str());
            return STATUS_SUCCESS;
        }
        // What the phone keeps comes to the drive with the next listing.
        Log().Write("CREATE: Kept %s (%s), which the drive could not make.", fo->GetName().c_str(),
                    phoneFolder.c_str());
        if (CFileSystemMap* tree = GetFileSystemMap()) {
            if (CFileObjectsMap* parent = tree->FindFolderMap(fo->GetParent()->GetPath())) {
                parent->SetRefreshTime(CTime(0));
            }
        }
        return STATUS_SUCCESS;
    } catch (...) {
        Log().Write("ERRORX: UndoCreate: fo=%s", fo->GetName().c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CNokFileSystem::LetExcludedItemGo(CFileObject* fo, const SyncRecord& head,
                                           const char* category) {
    if (fo->IsFolder() || !IsUnsentUpload(head)) {
        return STATUS_SUCCESS;
    }
    if (!IsConnected()) {
        Log().Write("%s", kOfflineText);
        return STATUS_ACCESS_DENIED;
    }
    std::string phoneFolder;
    if (fo->GetParent() != nullptr && fo->GetParent()->GetPath() != "\\" &&
        MapToRemotePath(fo->GetParent()->GetPath(), phoneFolder) && !phoneFolder.empty()) {
        RemoveEmptyPhoneFile(fo, phoneFolder, category);
    }
    return STATUS_SUCCESS;
}

bool CNokFileSystem::RemoveEmptyPhoneFile(CFileObject* fo, const std::string& phoneFolder,
                                          const char* category) {
    DWORD size = 0;
    if (fo == nullptr || !GetRemoteFileInfo(fo, nullptr, &size) || size != 0 ||
        DeleteFileFolder(phoneFolder, fo->GetName(), FALSE) != 0) {
        return false;
    }
    if (category != nullptr) {
        Log().Write("%s: Removed the empty %s (%s) from the phone: its content never arrived.",
                    category, fo->GetName().c_str(), phoneFolder.c_str());
    }
    return true;
}

std::uint32_t CNokFileSystem::DeleteFileFolder(const std::string& phoneFolder,
                                               const std::string& name, BOOL isFolder) {
    CNokBusyScope busy(*this);
    try {
        CNokFsSession session(*this);
        if (!CheckSession(session, "DeleteFileFolder: CONAOpenFS failed!")) {
            // Not deleted on the phone: the drive keeps the item too.
            return static_cast<std::uint32_t>(STATUS_UNSUCCESSFUL);
        }
        NTSTATUS result = STATUS_SUCCESS;
        if (isFolder) {
            if (const std::uint32_t r = DeleteRemoteTree(session.Handle(), phoneFolder, name);
                r != CONA_OK && !IsPhoneItemGone(r)) {
                result = PhoneRefusalStatus(r);
            }
        } else {
            const std::string folder = "\\" + phoneFolder;
            const std::uint32_t r = Api().CONADeleteFile(session.Handle(), name, folder);
            if (r == CONA_OK) {
                Log().Write("DELETE: Deleted %s (%s).", name.c_str(), folder.c_str());
            } else if (!IsPhoneItemGone(r)) {
                // Refused by the phone: the delete fails and the drive keeps
                // the file, as the phone does.
                LogApiError("DeleteFileFolder: CONADeleteFile failed!", r);
                Log().Write("DELETE: Could not delete %s (%s).", name.c_str(), folder.c_str());
                result = PhoneRefusalStatus(r);
            }
        }
        session.Close("DeleteFileFolder: CONACloseFS failed!");
        return static_cast<std::uint32_t>(result);
    } catch (...) {
        Log().Write("ERRORX: DeleteFileFolder: folderPath=%s name=%s", phoneFolder.c_str(),
                    name.c_str());
        return static_cast<std::uint32_t>(STATUS_OBJECT_NAME_INVALID);
    }
}

std::uint32_t CNokFileSystem::DeleteRemoteTree(FSHANDLE handle, const std::string& parent,
                                               const std::string& name) {
    return DeletePhoneTree(*this, handle, parent, name, nullptr, false);
}

} // namespace kestrune
