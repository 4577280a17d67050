// Create and open on the phone.

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/commands/CFileUpdateEaCommand.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/LocalFileTime.h"
#include "kestrune/core/status/CFileContentExtractor.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/CNokFind.h"
#include "kestrune/phone/nokfs/NokFolderNames.h"
#include "kestrune/phone/nokfs/NokNameRule.h"
#include "kestrune/phone/nokfs/NokRefusal.h"
#include "kestrune/phone/nokfs/NokTree.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/FindFiles.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

void QueueRecord(IDriveEngine* driver, const std::string& localPath, const SyncRecord& record,
                 BOOL folder) {
    if (driver == nullptr) {
        return;
    }
    driver->QueueEaUpdate(
        std::make_unique<CFileUpdateEaCommand>(localPath, std::make_unique<SyncRecord>(record),
                                               folder, &driver->GetDriverLink().GetClock()));
}

// The name of an entry of the local folder that differs from name in letter
// case only; empty when there is none. The phone ignores letter case, so
// such a twin and name would be one item there.
std::string CaseTwinOf(const std::string& localFolder, const std::string& name) {
    std::vector<std::string> like;
    paths::FindNamesIgnoringCase(localFolder, name, &like);
    for (const std::string& entry : like) {
        if (entry != name) {
            return entry;
        }
    }
    return std::string();
}

// Refuses a new name that only the letter case tells from one the drive
// holds: STATUS_OBJECT_NAME_COLLISION ("File exists"), logged; else
// STATUS_SUCCESS.
NTSTATUS RefuseCaseTwin(const std::string& localFolder, const std::string& name) {
    const std::string twin = CaseTwinOf(localFolder, name);
    if (twin.empty()) {
        return STATUS_SUCCESS;
    }
    Log().Write("CREATE: %s differs from %s only in letter case; the phone holds one name for "
                "both.",
                name.c_str(), twin.c_str());
    return STATUS_OBJECT_NAME_COLLISION;
}

// The status of a new file the phone did not make: a name it holds already
// (one the drive does not show yet) is not taken over by an empty file
// ("File exists"); a name it cannot hold is "Invalid argument"; a full phone
// "No space left on device"; anything else an I/O error.
NTSTATUS CreateRefusalStatus(std::uint32_t written) {
    switch (written) {
    case ECONA_FILE_ALREADY_EXIST:
    case ECONA_FOLDER_ALREADY_EXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case ECONA_FILE_NAME_INVALID:
    case ECONA_FOLDER_NAME_INVALID:
    case ECONA_FILE_NAME_TOO_LONG:
        return STATUS_OBJECT_NAME_INVALID;
    case ECONA_MEMORY_FULL:
    case ECONA_NOT_ENOUGH_MEMORY:
        return STATUS_NO_MEMORY;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace

NTSTATUS CNokFileSystem::DoCreateFile(CFileObject* folder, const std::string& fileName) {
    // Checked offline too: such a file could never go to the phone.
    if (!PhoneCanHoldName(fileName)) {
        return RefuseNameThePhoneCannotHold("CREATE", fileName);
    }
    // Checked offline too: the twin would later go to the phone over the
    // item whose name it shares there.
    if (folder != nullptr) {
        if (const NTSTATUS twin = RefuseCaseTwin(GetObjectLocalPath(folder), fileName); twin < 0) {
            return twin;
        }
    }
    if (!IsConnected()) {
        Log().Write("%s", kOfflineText);
        return STATUS_SUCCESS;
    }
    if (folder == nullptr) {
        return STATUS_SUCCESS;
    }
    const std::string local = paths::JoinLocalPath(GetObjectLocalPath(folder), fileName);
    if (CFileContentExtractor::IsExcluded(fileName)) {
        // Kept on the drive alone, as such files always are; said once,
        // here: its record keeps it out of every later transfer.
        Log().Write("SYNC: File %s will be ignored.", local.c_str());
        SyncRecord record;
        record.Kind = SyncRecordKind::Ignored;
        record.Status = SyncRecordStatus::Excluded;
        record.SyncOff = 1;
        QueueRecord(GetDriver(), local, record, FALSE);
        return STATUS_SUCCESS;
    }
    try {
        std::string phoneFolder;
        if (!MapToRemotePath(folder->GetRemotePath(), phoneFolder) || phoneFolder.empty()) {
            return STATUS_OBJECT_NAME_INVALID;
        }
        std::uint32_t written = CONA_OK;
        if (!CreateWriteFile(phoneFolder, fileName, 0, &written)) {
            return CreateRefusalStatus(written);
        }
        Log().Write("CREATE: Created file %s", fileName.c_str());
        // The new file's content waits to go to the phone from the start.
        SyncRecord record;
        record.Kind = SyncRecordKind::MobileFile;
        MarkUploadWaiting(record);
        QueueRecord(GetDriver(), local, record, FALSE);
        return STATUS_SUCCESS;
    } catch (...) {
        Log().Write("ERRORX: DoCreateFile: folderFileObject %s, fileName %s",
                    folder->GetName().c_str(), fileName.c_str());
        return STATUS_SUCCESS;
    }
}

NTSTATUS CNokFileSystem::DoOpenFile(CFileObject* fo, const std::string& fileName) {
    const bool connected = IsConnected() != FALSE;
    if (!connected) {
        Log().Write("%s", kOfflineText);
    }
    if (fo == nullptr || fo->GetParent() == nullptr) {
        return STATUS_SUCCESS;
    }
    try {
        SyncRecord record;
        const bool haveRecord = LoadSyncRecord(fo, &record) != FALSE;
        // An empty copy whose content never arrived is not the file: it is
        // fetched now, and cannot be opened until it has been.
        const bool missing = haveRecord && IsContentMissing(record);
        if (!connected) {
            return missing ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
        }
        if (!haveRecord || (IsSyncExcluded(record) && !missing) ||
            record.SyncTarget != SyncTarget::LocalPC) {
            return STATUS_SUCCESS;
        }
        std::string phoneFolder;
        NTSTATUS result = STATUS_UNSUCCESSFUL;
        if (MapToRemotePath(fo->GetParent()->GetPath(), phoneFolder) && !phoneFolder.empty()) {
            result =
                CopyFileFromRemote(GetObjectLocalPath(fo), fo->GetName(), phoneFolder, nullptr);
        }
        record.ModifiedTime = record.RemoteModifiedTime;
        record.SyncTarget = SyncTarget::None;
        if (result >= 0) {
            if (missing) {
                record.SyncOff = 0;
                record.Status = SyncRecordStatus::Ok;
            }
            StoreSyncRecord(fo, record);
            FollowLocalFileTime(GetObjectLocalPath(fo), record.ModifiedTime);
        } else {
            // Outside synchronisation, but still a phone file: the user can
            // include it again and get it fetched. Content that never
            // arrived stays to be fetched.
            record.Status = SyncRecordStatus::MobileAccessError;
            record.SyncOff = 1;
            if (missing) {
                record.ModifiedTime = 0;
                record.SyncTarget = SyncTarget::LocalPC;
            }
            StoreSyncRecord(fo, record);
        }
        return result;
    } catch (...) {
        Log().Write("ERRORX: DoOpenFile: fo=%s fileName=%s", fo->GetName().c_str(),
                    fileName.c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CNokFileSystem::DoCreateDirectory(CFileObject* fo) {
    if (fo == nullptr || fo->GetParent() == nullptr) {
        return STATUS_SUCCESS;
    }
    if (!PhoneCanHoldFolderName(fo->GetName())) {
        return RefuseNameThePhoneCannotHold("CREATE", fo->GetName());
    }
    // Checked offline too, as for files.
    const std::string local = GetObjectLocalPath(fo);
    if (const auto slash = local.rfind('\\'); slash != std::string::npos) {
        if (const NTSTATUS twin = RefuseCaseTwin(local.substr(0, slash), fo->GetName()); twin < 0) {
            return twin;
        }
    }
    // The drive may not have listed the phone's folder yet: the phone's own
    // answer tells whether the name is taken there.
    return MakePhoneFolder(fo, true);
}

// What the phone folder phoneFolder holds under name or a name that differs
// from it in letter case only: that name, and whether it is a folder. False
// when the phone lists nothing of the kind (or cannot be listed).
static bool FindPhoneSpelling(CNokFileSystem& fs, const std::string& phoneFolder,
                              const std::string& name, std::string* spelling, bool* folder) {
    CNokFsSession session(fs);
    if (!fs.CheckSession(session, "CreateNewFolder: CONAOpenFS failed!")) {
        return false;
    }
    CNokFind find(fs.Api(), session.Handle(), 0, phoneFolder);
    if (!find.IsOpen()) {
        return false;
    }
    const NokFolderContent content = ReadFolderContent(fs.Api(), find.Handle());
    find.End();
    for (const std::string& entry : content.folders) {
        if (paths::SameNameIgnoringCase(entry, name)) {
            *spelling = entry;
            *folder = true;
            return true;
        }
    }
    for (const NokListedFile& entry : content.files) {
        if (paths::SameNameIgnoringCase(entry.name, name)) {
            *spelling = entry.name;
            *folder = false;
            return true;
        }
    }
    return false;
}

NTSTATUS CNokFileSystem::MakePhoneFolder(CFileObject* fo, bool refuseTaken) {
    if (fo == nullptr || fo->GetParent() == nullptr || !IsConnected()) {
        return STATUS_SUCCESS;
    }
    try {
        if (fo->GetParent()->GetPath() == "\\") {
            return STATUS_SUCCESS;
        }
        std::string phoneFolder;
        if (!MapToRemotePath(fo->GetParent()->GetPath(), phoneFolder) || phoneFolder.empty()) {
            return STATUS_SUCCESS;
        }
        std::uint32_t made = CONA_OK;
        const NTSTATUS result =
            static_cast<NTSTATUS>(CreateNewFolder(phoneFolder, fo->GetName(), &made));
        if (refuseTaken &&
            (made == ECONA_FOLDER_ALREADY_EXIST || made == ECONA_FILE_ALREADY_EXIST)) {
            // A folder of exactly this name is the one the drive makes; any
            // other item would be taken for it.
            std::string spelling;
            bool folder = false;
            if (!FindPhoneSpelling(*this, "\\" + phoneFolder, fo->GetName(), &spelling, &folder) ||
                !folder || spelling != fo->GetName()) {
                Log().Write("CREATE: %s is refused: the phone holds %s (%s), which it takes for "
                            "the same name.",
                            fo->GetName().c_str(),
                            spelling.empty() ? "an item of that name" : spelling.c_str(),
                            phoneFolder.c_str());
                return STATUS_OBJECT_NAME_COLLISION;
            }
        }
        if (made == ECONA_FOLDER_NAME_INVALID || made == ECONA_FILE_NAME_INVALID) {
            return RefuseNameThePhoneCannotHold("CREATE", fo->GetName());
        }
        // The phone refused the folder (a failure of its own, or no room):
        // the mkdir fails as a file create does, and nothing is made or
        // recorded on the drive. A phone out of reach is no refusal: the
        // folder is made on the drive and goes to the phone with the next
        // listing.
        if (made != CONA_OK && made != ECONA_FOLDER_ALREADY_EXIST &&
            made != ECONA_FILE_ALREADY_EXIST && made != ECONA_CONNECTION_FAILED) {
            const bool full = made == ECONA_MEMORY_FULL || made == ECONA_NOT_ENOUGH_MEMORY;
            Log().Write("CREATE: Could not create folder %s (%s): %s.", fo->GetName().c_str(),
                        phoneFolder.c_str(),
                        full ? "the phone's memory is full" : "the phone refused it");
            return full ? STATUS_NO_MEMORY : PhoneRefusalStatus(made);
        }
        if (result >= 0) {
            Log().Write("CREATE: Created folder %s", fo->GetName().c_str());
            SyncRecord record;
            record.Kind = SyncRecordKind::MobileFolder;
            if (made == CONA_OK && refuseTaken) {
                // The phone made the folder just now: it is empty there, as
                // on the drive, which has just made it too. That is its
                // listing, and it stands as any other does.
                record.ModifiedTime = Now();
                EnterListedEmptyFolder(fo, record.ModifiedTime);
            } else {
                record.RefreshPending = 1;
            }
            QueueRecord(GetDriver(), GetObjectLocalPath(fo), record, TRUE);
        }
        return result;
    } catch (...) {
        Log().Write("ERRORX: DoCreateDirectory: fo=%s", fo->GetName().c_str());
        return STATUS_ACCESS_DENIED;
    }
}

void CNokFileSystem::EnterListedEmptyFolder(CFileObject* fo, std::int64_t listedAt) {
    CFileSystemMap* tree = GetFileSystemMap();
    if (tree == nullptr || tree->FindFolderMap(fo->GetPath()) != nullptr) {
        return; // a map there holds objects in use: it stays, and is listed when due
    }
    auto own = std::make_unique<CFileObjectsMap>(tree);
    own->SetPath(fo->GetPath());
    own->SetRemotePath(fo->GetPath());
    own->SetRefreshTime(CTime(listedAt));
    tree->AddFolderMap(fo->GetPath(), std::move(own));
}

std::uint32_t CNokFileSystem::CreateNewFolder(const std::string& phoneFolder,
                                              const std::string& name, std::uint32_t* makeResult) {
    CNokBusyScope busy(*this);
    try {
        CNokFsSession session(*this);
        if (!CheckSession(session, "CreateNewFolder: CONAOpenFS failed!")) {
            if (makeResult != nullptr) {
                *makeResult = ECONA_CONNECTION_FAILED; // not made on the phone
            }
            return 0;
        }
        if (const std::uint32_t r =
                Api().CONACreateFolder(session.Handle(), name, "\\" + phoneFolder);
            r != CONA_OK) {
            LogApiError("CreateNewFolder: CONACreateFolder failed!", r);
            if (makeResult != nullptr) {
                *makeResult = r;
            }
        }
        session.Close("CreateNewFolder: CONACloseFS failed!");
        return 0;
    } catch (...) {
        Log().Write("ERRORX: CreateNewFolder: folderPath=%s name=%s", phoneFolder.c_str(),
                    name.c_str());
        return static_cast<std::uint32_t>(STATUS_OBJECT_NAME_INVALID);
    }
}

BOOL CNokFileSystem::CreateWriteFile(const std::string& phoneFolder, const std::string& name,
                                     DWORD size, std::uint32_t* writeResult) {
    CNokBusyScope busy(*this);
    void* data = nullptr;
    try {
        data = Api().CONAAllocFileDataMemory(size);
        if (data == nullptr) {
            return FALSE;
        }
        BOOL result = TRUE;
        // Without the phone's file system the local create still goes ahead;
        // the file stays marked for upload.
        CNokFsSession session(*this);
        if (CheckSession(session, "CreateWriteFile: CONAOpenFS failed!")) {
            std::string fileName = name;
            ConaFileInfo record;
            record.name = fileName.data();
            record.size = size;
            if (const std::uint32_t r =
                    Api().CONAWriteFile(session.Handle(), &record, data, phoneFolder);
                r != CONA_OK) {
                LogApiError("CreateWriteFile: CONAWriteFile failed!", r);
                result = FALSE;
                if (writeResult != nullptr) {
                    *writeResult = r;
                }
            }
            session.Close("CreateWriteFile: CONACloseFS failed!");
        }
        if (const std::uint32_t r = Api().CONAFreeFileDataMemory(data); r != CONA_OK) {
            LogApiError("CreateWriteFile: CONAFreeFileDataMemory failed!", r);
        }
        return result;
    } catch (...) {
        if (data != nullptr) {
            Api().CONAFreeFileDataMemory(data);
        }
        Log().Write("ERRORX: CreateWriteFile: folderPath=%s name=%s", phoneFolder.c_str(),
                    name.c_str());
        return FALSE;
    }
}

} // namespace kestrune
