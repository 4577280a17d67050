#include "kestrune/core/foldersync/CFolderSync.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/CEngineState.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/LogException.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/rootfolders/LocalFileTime.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/status/ErrorBox.h"
#include "kestrune/core/status/NtStatusName.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/Locations.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

std::mutex g_sourceMutex;
CFolderSync::SyncModeSource g_syncModeSource;

// The sync mode a refresh on this thread read at its start (-1: none runs).
thread_local std::int64_t t_refreshSyncMode = -1;

// Holds the sync mode for the refresh that runs on this thread: its
// listing and its content's synchronisation read the setting once.
class RefreshSyncMode {
public:
    explicit RefreshSyncMode(DWORD mode) : outer_(t_refreshSyncMode) { t_refreshSyncMode = mode; }
    ~RefreshSyncMode() { t_refreshSyncMode = outer_; }
    RefreshSyncMode(const RefreshSyncMode&) = delete;
    RefreshSyncMode& operator=(const RefreshSyncMode&) = delete;

private:
    std::int64_t outer_;
};

DWORD ReadSyncMode() {
    if (t_refreshSyncMode >= 0) {
        return static_cast<DWORD>(t_refreshSyncMode);
    }
    {
        std::lock_guard lock(g_sourceMutex);
        if (g_syncModeSource) {
            return g_syncModeSource();
        }
    }
    // Read at most once a second: listings come in bursts (a find over a
    // hundred folders lists each), and each read is a transaction of the
    // settings store. A change is seen by the listings a second later at
    // the most.
    static std::mutex keptMutex;
    static std::string keptFrom;
    static DWORD kept = 0;
    static std::chrono::steady_clock::time_point keptAt{};
    const std::string from = paths::ConfigDir();
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(keptMutex);
        if (from == keptFrom && now - keptAt < std::chrono::seconds(1)) {
            return kept;
        }
    }
    DWORD mode = 0;
    CSystemProperties::Instance().GetSyncMode(mode, HKEY_CURRENT_USER);
    std::lock_guard lock(keptMutex);
    keptFrom = from;
    kept = mode;
    keptAt = now;
    return mode;
}

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// The folder part of a local path ("X:\P\a.txt" -> "X:\P").
std::string FolderOf(const std::string& localPath) {
    const auto slash = localPath.rfind('\\');
    return slash == std::string::npos ? localPath : localPath.substr(0, slash);
}

bool LocalCopyExists(CFileObject* object) {
    const std::string local = GetObjectLocalPath(object);
    const paths::MappedPath mapped = paths::MapLocalPath(local);
    struct stat st {};
    return !local.empty() && mapped && ::lstat(mapped.path.c_str(), &st) == 0;
}

} // namespace

DWORD CurrentSyncMode() {
    return ReadSyncMode();
}

CFolderSync::CFolderSync(IDriveEngine& driver) : driver_(driver) {}

void CFolderSync::SetSyncModeSource(SyncModeSource source) {
    std::lock_guard lock(g_sourceMutex);
    g_syncModeSource = std::move(source);
}

void CFolderSync::MarkFailed(CFileObject* object, NTSTATUS status) {
    if (object != nullptr && object->GetSyncAction() == SyncTarget::Mobile) {
        MarkUploadFailed(object, status);
        return;
    }
    MarkSyncFailed(object, status);
}

void CFolderSync::SetFailedCopyTime(const std::string& localPath) {
    SetLocalFileTime(localPath, driver_.GetEngineState().GetFailedCopyTime().GetTime());
}

void CFolderSync::RefreshFolder(CFileSystemMap* map, const std::string& path,
                                const std::string& drivePath, BOOL recurse,
                                CProgressDialog* dialog) {
    if (map == nullptr || map->GetFileSystem() == nullptr) {
        return;
    }
    const EngineLock engine = driver_.GetEngineState().LockEngine();
    try {
        if (path != "\\") {
            SyncRecord record;
            if (ReadSyncRecord(driver_.GetDriverLink().GetRootPath() + drivePath, &record, TRUE) &&
                IsSyncExcluded(record)) {
                return;
            }
        }
        if (IsAnyProgressDialogCancelled()) {
            return;
        }
        std::string parent, name;
        if (!SplitTreePath(path, parent, name)) {
            return;
        }
        CFileObject* folder = nullptr;
        if (CFileObjectsMap* parentMap = map->FindFolderMap(parent); parentMap != nullptr) {
            folder = parentMap->FindObject(name);
        }
        if (folder == nullptr) {
            folder = (path == "\\")
                         ? map->GetRootObject()
                         : map->GetObject(
                               path, {.create = true, .kind = ObjectKind::Folder, .notify = false});
        }
        if (folder == nullptr) {
            return;
        }
        if (dialog != nullptr) {
            dialog->SetLine(2, GetObjectLocalPath(folder));
        }

        const RefreshSyncMode mode(ReadSyncMode());
        auto fresh = std::make_unique<CFileObjectsMap>(map);
        fresh->SetPath(path);
        fresh->SetRemotePath(path);
        CFileObjectsMap* listed = nullptr;
        {
            // The folder's listing and copies share one connection to the
            // device, one pause of the driver and one read of the drive
            // letter.
            const CFolderWorkScope work(map->GetFileSystem());
            const paths::DriveLetterSnapshot letters;
            map->GetFileSystem()->CollectRemoteDirectory(folder, path, fresh.get(), TRUE);
            CFileObjectsMap* standing = map->FindFolderMap(path);
            if (fresh->IsUnchangedSinceListed() && standing != nullptr) {
                // Both sides hold what the folder's last listing found, which
                // left nothing to do: its map stands, listed again now.
                listed = standing;
            } else {
                // The old listing goes once the answer is out: a large
                // folder's thousands of entries are not freed while the
                // driver waits.
                if (std::unique_ptr<CFileObjectsMap> old = map->TakeFolderMap(path)) {
                    driver_.GetEngineState().Retire(
                        std::shared_ptr<CFileObjectsMap>(std::move(old)));
                }
                listed = map->AddFolderMap(path, std::move(fresh));
                SyncFolderContent(drivePath, listed);
            }
        }

        if (!recurse) {
            return;
        }
        // The names first: a refresh below may change what the tree holds.
        std::vector<std::string> folders;
        for (const auto& [entryName, entry] : listed->GetEntries()) {
            if (entry != nullptr && entry->IsFolder()) {
                folders.push_back(entryName);
            }
        }
        for (const std::string& entryName : folders) {
            if (IsAnyProgressDialogCancelled()) {
                return;
            }
            CFileObjectsMap* current = map->FindFolderMap(path);
            CFileObject* entry = current != nullptr ? current->FindObject(entryName) : nullptr;
            if (entry == nullptr || !entry->IsFolder()) {
                continue;
            }
            const std::string entryDrivePath = entry->GetDrivePath();
            const std::string entryPath = entry->GetPath();
            if (dialog != nullptr) {
                const SyncRecord* record = entry->GetSyncRecord();
                if (record != nullptr && !IsSyncExcluded(*record)) {
                    dialog->SetLine(2, GetObjectLocalPath(entry));
                    dialog->Advance(1);
                    if (IsAnyProgressDialogCancelled()) {
                        return;
                    }
                }
            }
            RefreshFolder(map, entryPath, entryDrivePath, recurse, dialog);
        }
    } catch (...) {
        // This folder's refresh ends; the caller goes on.
        LogCurrentException("RefreshFolder");
    }
}

BOOL CFolderSync::SyncFolderContent(const std::string& drivePath, CFileObjectsMap* folderMap) {
    if (folderMap == nullptr) {
        return TRUE;
    }
    CFileSystemMap* tree = folderMap->GetFileSystemMap();
    IFileSystem* fs = tree != nullptr ? tree->GetFileSystem() : nullptr;
    const DWORD syncMode = ReadSyncMode();

    std::string localFolder = driver_.GetDriverLink().GetRootPath() + drivePath;
    if (localFolder.empty() || localFolder.back() != '\\') {
        localFolder += '\\';
    }

    std::vector<CFileObject*> entries;
    for (const auto& [name, entry] : folderMap->GetEntries()) {
        entries.push_back(entry.get());
    }
    const std::uint64_t pending = folderMap->GetPendingTransferSize();
    std::unique_ptr<CProgressDialog> dialog;
    if (pending > kProgressByteThreshold || entries.size() > kProgressEntryThreshold) {
        dialog = std::make_unique<CProgressDialog>(FALSE, FALSE);
        dialog->SetTotal(pending);
        dialog->Start();
        dialog->SetTitle(LoadResString(ids::IDS_SYNCHRONIZING));
    }

    bool stop = false;
    for (CFileObject* entry : entries) {
        if (entry == nullptr) {
            continue;
        }
        const std::string local = localFolder + entry->GetName();
        if (entry->IsFailed()) {
            SaveObjectSyncRecord(entry);
        } else if (entry->IsFolder()) {
            EnsureLocalFolder(local, entry);
        } else if (stop) {
            // What was to be copied is marked so; a file in step has
            // nothing to be marked for.
            if (entry->GetSyncAction() != SyncTarget::None) {
                MarkFailed(entry, STATUS_CANCELLED);
            }
        } else if (syncMode != 0 && !LocalCopyExists(entry)) {
            // An empty excluded placeholder, fetched once the user includes it.
            MarkFailed(entry, STATUS_CANCELLED);
        } else if (entry->GetSyncAction() != SyncTarget::None && fs != nullptr) {
            const NTSTATUS status = SyncFile(local, fs, entry, dialog.get());
            if (status == STATUS_NO_MEMORY || status == STATUS_CANCELLED) {
                stop = true;
            }
        }
    }
    return TRUE;
}

NTSTATUS CFolderSync::SyncFile(const std::string& localPath, IFileSystem* fs, CFileObject* object,
                               CProgressDialog* dialog) {
    if (fs == nullptr || object == nullptr) {
        return STATUS_SUCCESS;
    }
    const std::string phoneName = fs->GetName() != nullptr ? *fs->GetName() : std::string();
    const std::string folder = FolderOf(localPath);

    switch (object->GetSyncAction()) {
    case SyncTarget::LocalPC: {
        if (dialog != nullptr) {
            dialog->SetLine(1, object->GetName());
            dialog->SetLine(2, "From '" + phoneName + "' to '" + folder + "'");
        }
        // The record the file has once its content arrived; the copy takes
        // its name already carrying it where the file system can do that.
        SyncRecord* record = object->GetSyncRecord();
        const std::int64_t t = object->GetRemoteTime().GetTime();
        SyncRecord arrived;
        if (record != nullptr) {
            arrived = *record;
            arrived.SyncTarget = SyncTarget::None;
            arrived.ModifiedTime = t;
            arrived.RemoteModifiedTime = t;
            arrived.LocalChanged = 0;
        }
        bool written = false;
        const NTSTATUS status =
            record != nullptr
                ? fs->CopyContentFromRemoteWithRecord(object, localPath, dialog, arrived, &written)
                : fs->CopyContentFromRemote(object, localPath, dialog);
        if (status == STATUS_SHARING_VIOLATION) {
            // The drive's copy is being written: both stay as they are until
            // a later listing weighs them.
            object->SetSyncAction(SyncTarget::None);
            return STATUS_SUCCESS;
        }
        if (status < 0) {
            Log().Write("SYNC: Failed to copy file from=%s to=%s. Will be ignored (%s)",
                        object->GetPath().c_str(), localPath.c_str(), GetNtStatusName(status));
            // The placeholder made for a file that never came (not a file
            // of the user's) takes the failed-copy time.
            const bool placeholder = !LocalCopyExists(object);
            MarkFailed(object, status);
            if (placeholder) {
                SetFailedCopyTime(localPath);
            }
            return status;
        }
        if (record != nullptr) {
            *record = arrived;
            // Unless they came with the content, time and record follow now;
            // a copy whose time cannot be set keeps its own, which the
            // record then holds as the time both copies had.
            if (!written) {
                if (const std::int64_t settled = SettleLocalFileTime(localPath, t); settled != 0) {
                    record->ModifiedTime = settled;
                    SaveObjectSyncRecord(object);
                } else {
                    MarkSyncFailed(object, status);
                }
            }
        }
        object->SetSyncAction(SyncTarget::None);
        Log().Write("SYNC: Copied file %s from %s", localPath.c_str(), phoneName.c_str());
        return status;
    }
    case SyncTarget::Mobile: {
        if (dialog != nullptr) {
            dialog->SetLine(1, object->GetName());
            dialog->SetLine(2, "From '" + folder + "' to '" + phoneName + "'");
        }
        const NTSTATUS status = fs->CopyContentToRemote(object, localPath, dialog);
        if (status == STATUS_PENDING) {
            // Settled by the device itself: the file changed while it was
            // sent, or the device keeps it for later (its record says it
            // waits, and the device sends it again itself), or the device
            // found a copy of its own under the name (its record says
            // whether the two are kept apart or are in step).
            object->SetSyncAction(SyncTarget::None);
            return STATUS_SUCCESS;
        }
        if (status < 0) {
            Log().Write("SYNC: Failed to copy file from=%s to=%s. Will be ignored (%s)",
                        localPath.c_str(), object->GetPath().c_str(), GetNtStatusName(status));
            // The box of a full phone is shown once for a file, not again
            // at each try that finds the phone still full.
            SyncRecord stored;
            const bool toldAlready = ReadObjectSyncRecord(object, &stored) &&
                                     stored.Status == SyncRecordStatus::MobileMemoryFull;
            MarkFailed(object, status);
            if (status == STATUS_NO_MEMORY) {
                if (!toldAlready) {
                    ShowErrorMessageAsync(ids::IDS_MOBILE_MEMORY_LOW);
                }
                return STATUS_SUCCESS;
            }
            if (status == STATUS_CANCELLED) {
                return STATUS_SUCCESS;
            }
            return status;
        }
        // The device got the drive copy's time with it. Where its time
        // cannot be read, the drive copy's time is taken for it, which it
        // has been given.
        const std::int64_t localTime = GetLocalFileTime(localPath);
        CTime remoteTime;
        DWORD remoteSize = 0;
        bool haveSize = true;
        if (!fs->GetRemoteFileInfo(object, &remoteTime, &remoteSize) || remoteTime.GetTime() == 0) {
            Log().Write("UPDATE: Faild to get the correct remote time stamp for %s",
                        object->GetPath().c_str());
            haveSize = remoteTime.GetTime() != 0 || remoteSize != 0;
            remoteTime =
                CTime(localTime != 0 ? localTime : static_cast<std::int64_t>(std::time(nullptr)));
        }
        if (SyncRecord* record = object->GetSyncRecord(); record != nullptr) {
            record->SyncTarget = SyncTarget::None;
            record->LocalChanged = 0;
            record->Status = SyncRecordStatus::Ok;
            record->RemoteModifiedTime = remoteTime.GetTime();
            // Without the phone's answer the size sent is the local size.
            record->RemoteSize =
                haveSize ? remoteSize : static_cast<std::uint32_t>(paths::LocalFileSize(localPath));
            // The drive copy keeps its own time unless the phone's differs.
            if (const std::int64_t settled = SettleLocalFileTime(localPath, remoteTime.GetTime());
                settled != 0) {
                record->ModifiedTime = settled;
                SaveObjectSyncRecord(object);
            } else {
                MarkUploadFailed(object, STATUS_UNSUCCESSFUL);
            }
        }
        object->SetSyncAction(SyncTarget::None);
        Log().Write("SYNC: Copied file %s to %s", localPath.c_str(), phoneName.c_str());
        return status;
    }
    case SyncTarget::None:
    default:
        return STATUS_SUCCESS;
    }
}

BOOL CFolderSync::EnsureLocalFolder(const std::string& localPath, CFileObject* folder) {
    {
        CFileFind find;
        if (find.FindExact(localPath.c_str())) {
            if (folder != nullptr && folder->GetSyncRecord() != nullptr) {
                SaveObjectSyncRecord(folder);
            }
            return TRUE;
        }
    }
    if (folder != nullptr && folder->GetSyncRecord() != nullptr) {
        folder->GetSyncRecord()->ModifiedTime = 0;
        return CreateFolderWithRecord(localPath, *folder->GetSyncRecord());
    }
    const paths::MappedPath mapped = paths::MapLocalPath(localPath);
    if (!mapped || ::mkdir(mapped.path.c_str(), 0755) != 0) {
        return FALSE;
    }
    if (folder != nullptr) {
        CFileFind find;
        if (find.FindExact(localPath.c_str())) {
            find.FindNextFile();
            folder->SetTimesFromFind(find);
        }
    }
    return TRUE;
}

} // namespace kestrune
