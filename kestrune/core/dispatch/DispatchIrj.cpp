// The dispatch of the driver's requests to the phones' file systems.
#include "kestrune/core/dispatch/DispatchIrj.h"

#include "common/filefind/CFileFind.h"
#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/commands/CFileUpdateEaCommand.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/CEngineState.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FolderNames.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/PathValidator.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrune {
namespace {

// The drive's recycle folder: an item moved out of it into a phone's folder
// is restored on the phone.
constexpr std::string_view kRecycleFolder = "\\Recycled";

// The driver separates with "\" only: a "/" would sit inside a name.
bool IsValidRequestPath(const std::string& path) {
    return path.find('/') == std::string::npos &&
           paths::ValidatePath(path) == paths::NameError::None;
}

// The phone a drive path leads to: its tree, its file system (null when
// the path is on no phone or the phone has none) and the path inside it.
struct PhoneTarget {
    CFileSystemMap* map = nullptr;
    IFileSystem* fs = nullptr;
    std::string path;
};

PhoneTarget FindPhoneTarget(IDriveEngine& driver, const std::string& drivePath) {
    PhoneTarget target;
    target.path = drivePath;
    target.map = FindFileSystemMap(driver, target.path);
    target.fs = target.map != nullptr ? target.map->GetFileSystem() : nullptr;
    return target;
}

// The kind of the drive's own item at drivePath (the driver asks before it
// changes anything); a file when there is none.
ObjectKind LocalKind(IDriveEngine& driver, const std::string& drivePath) {
    return paths::LocalItemAt(driver.GetDriverLink().GetRootPath() + drivePath) ==
                   paths::LocalItem::Folder
               ? ObjectKind::Folder
               : ObjectKind::File;
}

// Whether the drive holds a file (not a folder) at drivePath.
bool LocalFileExists(IDriveEngine& driver, const std::string& drivePath) {
    return paths::LocalItemAt(driver.GetDriverLink().GetRootPath() + drivePath) ==
           paths::LocalItem::Other;
}

// Drops the maps of folder path and of everything below it.
void ForgetFolderMaps(CFileSystemMap* map, const std::string& path) {
    for (const std::string& folder : map->FolderMapsFrom(path)) {
        map->RemoveFolderMap(folder);
    }
}

// Takes the item of path out of the tree (it left the drive or the phone):
// a new item of that name starts without the old one's marks.
void ForgetObject(CFileSystemMap* map, const std::string& path) {
    std::string folder;
    std::string name;
    if (!SplitTreePath(path, folder, name) || name.empty()) {
        return;
    }
    if (CFileObjectsMap* folderMap = map->FindFolderMap(folder)) {
        folderMap->RemoveObject(name);
    }
    ForgetFolderMaps(map, path);
}

// After a rename the tree holds the item under its new name, in place of
// what held that name; a renamed folder's sub-folders are listed again
// under their new paths.
void MoveObject(CFileSystemMap* map, const std::string& oldPath, const std::string& newPath) {
    std::string oldFolder, oldName, newFolder, newName;
    if (!SplitTreePath(oldPath, oldFolder, oldName) ||
        !SplitTreePath(newPath, newFolder, newName) || oldName.empty() || newName.empty()) {
        return;
    }
    CFileObjectsMap* from = map->FindFolderMap(oldFolder);
    std::unique_ptr<CFileObject> moved = from != nullptr ? from->RemoveObject(oldName) : nullptr;
    ForgetFolderMaps(map, oldPath);
    ForgetObject(map, newPath);
    if (CFileObjectsMap* to = map->FindFolderMap(newFolder); to != nullptr && moved) {
        to->AddObject(newName, std::move(moved));
    }
}

// The object of an item the drive holds, of the kind the drive holds. An
// entry of the other kind under that path (the tree was listed before the
// drive put something else there) is made again.
CFileObject* ObjectOfLocalItem(IDriveEngine& driver, CFileSystemMap* map, const std::string& path,
                               const std::string& drivePath) {
    const ObjectKind kind = LocalKind(driver, drivePath);
    if (CFileObject* object = map->GetObject(path)) {
        if ((object->IsFolder() != FALSE) == (kind == ObjectKind::Folder)) {
            return object;
        }
        ForgetObject(map, path);
    }
    return map->GetObject(path, {.create = true, .kind = kind, .notify = false});
}

// The longest listing the driver is told of: its answers stay bounded by
// what the engine would answer.
constexpr std::int64_t kMaxListingStandsSeconds = 3600;

// Tells the driver in reply how long the listing of folder path stands. A
// refresh that broke off stamped nothing: the driver is told of no listing,
// and asks again at the next name it misses there.
void TellListingStands(CFileSystemMap* map, IFileSystem* fs, const std::string& path,
                       FsdRequest* reply) {
    if (reply != nullptr) {
        const std::int64_t seconds =
            std::min(fs->ListingStandsFor(map, path), kMaxListingStandsSeconds);
        reply->ListingStandsMs = seconds > 0 ? static_cast<DWORD>(seconds * 1000) : 0;
    }
}

NTSTATUS DispatchFolderQuery(IDriveEngine& driver, const std::string& drivePath,
                             FsdRequest* reply) {
    const auto [map, fs, path] = FindPhoneTarget(driver, drivePath);
    if (fs == nullptr) {
        return STATUS_SUCCESS;
    }
    BOOL upToDate = FALSE;
    fs->IsDirectoryUpToDate(map, path, &upToDate);
    if (!upToDate) {
        // Whatever the refresh meets, the folder opens.
        driver.RefreshFolder(map, path, drivePath, FALSE, nullptr);
    }
    TellListingStands(map, fs, path, reply);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchCreateOrOpen(IDriveEngine& driver, const FsdRequest& request,
                              const std::string& drivePath, FsdRequest* reply) {
    const auto [map, fs, path] = FindPhoneTarget(driver, drivePath);
    if (fs == nullptr) {
        return STATUS_SUCCESS;
    }
    if (request.IsDirectory) {
        const bool known = map->GetObject(path) != nullptr;
        CFileObject* folder =
            map->GetObject(path, {.create = true, .kind = ObjectKind::Folder, .notify = false});
        const NTSTATUS status = folder != nullptr ? fs->DoCreateDirectory(folder) : STATUS_SUCCESS;
        // A folder the phone made just now is listed already (empty): the
        // driver need not ask for it at the first name missing in it.
        if (NT_SUCCESS(status)) {
            TellListingStands(map, fs, path, reply);
        } else if (!known) {
            // Refused: the drive does not make it, and the tree holds
            // nothing of it either.
            ForgetObject(map, path);
        }
        return status;
    }
    std::string parent;
    std::string name;
    SplitParentAndName(path, parent, name);
    if (request.OpenExisting) {
        CFileObject* file = map->GetObject(JoinTreePath(parent, name), {.create = true});
        return file != nullptr ? fs->DoOpenFile(file, name) : STATUS_SUCCESS;
    }
    // A new file: the receiving folder's object is only used for its paths.
    // When the tree has none yet it is made as the folder it is, and not
    // listed while the driver holds the create.
    CFileObject* folder =
        map->GetObject(parent, {.create = true, .kind = ObjectKind::Folder, .notify = false});
    if (folder == nullptr) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = fs->DoCreateFile(folder, name);
    if (NT_SUCCESS(status)) {
        map->GetObject(path, {.create = true});
    }
    return status;
}

NTSTATUS DispatchDelete(IDriveEngine& driver, const std::string& drivePath) {
    const auto [map, fs, path] = FindPhoneTarget(driver, drivePath);
    if (fs == nullptr) {
        return STATUS_SUCCESS;
    }
    CFileObject* object = ObjectOfLocalItem(driver, map, path, drivePath);
    if (object == nullptr) {
        return STATUS_SUCCESS;
    }
    object->SetDeleteRequested(TRUE);
    const NTSTATUS status = fs->DoDeleteFile(object);
    if (NT_SUCCESS(status)) {
        ForgetObject(map, path);
    } else {
        // Refused: the item stays on both sides, as it was.
        object->SetDeleteRequested(FALSE);
    }
    return status;
}

NTSTATUS DispatchContentUpdate(IDriveEngine& driver, const std::string& drivePath) {
    const auto [map, fs, path] = FindPhoneTarget(driver, drivePath);
    if (fs == nullptr) {
        return STATUS_SUCCESS;
    }
    // A file the tree lost sight of while a program held it open (its folder
    // was renamed, which lists the folder again under its new name, or the
    // engine started afresh) is still the drive's file: its record says
    // whether the phone knows it. Content of a file the drive does not hold
    // is not sent.
    CFileObject* object = map->GetObject(path);
    if (object == nullptr && LocalFileExists(driver, drivePath)) {
        object = map->GetObject(path, {.create = true});
    }
    if (object == nullptr || object->IsDeleteRequested() || object->IsFailed()) {
        return STATUS_SUCCESS;
    }
    return fs->DoUpdateFile(driver.GetDriverLink().GetRootPath() + drivePath, object);
}

NTSTATUS DispatchRenameOrMove(IDriveEngine& driver, const std::string& text) {
    const std::size_t mark = text.find('?');
    if (mark == std::string::npos || mark == 0) {
        return STATUS_SUCCESS;
    }
    const std::string oldDrivePath = text.substr(0, mark);
    const std::string newDrivePath = text.substr(mark + 1);
    if (!IsValidRequestPath(oldDrivePath) || !IsValidRequestPath(newDrivePath)) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    const auto [newMap, newFs, newPath] = FindPhoneTarget(driver, newDrivePath);
    const auto [oldMap, oldFs, oldPath] = FindPhoneTarget(driver, oldDrivePath);
    if (oldMap != nullptr) {
        if (oldFs == nullptr) {
            return STATUS_SUCCESS;
        }
        if (newMap != nullptr && newMap != oldMap) {
            // The old phone cannot place a path of another phone.
            return STATUS_NOT_SAME_DEVICE;
        }
        CFileObject* object = ObjectOfLocalItem(driver, oldMap, oldPath, oldDrivePath);
        if (object == nullptr) {
            return STATUS_SUCCESS;
        }
        if (newMap != nullptr) {
            const NTSTATUS status = oldFs->DoRenameFile(object, newPath);
            if (NT_SUCCESS(status)) {
                MoveObject(oldMap, oldPath, newPath);
            }
            return status;
        }
        // Moved elsewhere on the drive: the item leaves the phone.
        object->SetDeleteRequested(FALSE);
        const NTSTATUS status = oldFs->DoDeleteFile(object);
        if (NT_SUCCESS(status)) {
            ForgetObject(oldMap, oldPath);
        }
        return status;
    }
    if (newMap == nullptr || newFs == nullptr) {
        return STATUS_SUCCESS;
    }
    if (oldDrivePath.compare(0, kRecycleFolder.size(), kRecycleFolder) != 0) {
        return STATUS_SUCCESS; // moved in from elsewhere on the drive
    }
    const std::string local = driver.GetDriverLink().GetRootPath() + oldDrivePath;
    CFileFind find;
    if (!find.FindExact(local.c_str())) {
        return STATUS_SUCCESS;
    }
    find.FindNextFile();
    const ObjectKind kind = find.IsDirectory() ? ObjectKind::Folder : ObjectKind::File;
    find.Close();
    CFileObject* object =
        newMap->GetObject(newPath, {.create = true, .kind = kind, .notify = true});
    if (object == nullptr) {
        return STATUS_SUCCESS;
    }
    return newFs->DoRestoreFile(local, object);
}

// The driver could not make the item of a create the phone agreed to.
// record is the record the create queued for the item (taken out of the
// queue already; null when it queued none): only with one did the phone
// get an item of its own, which is then taken back. The tree forgets the
// item either way, so whatever takes the name later is a new local item.
NTSTATUS DispatchLocalCreateFailed(IDriveEngine& driver, const FsdRequest& request,
                                   const std::string& drivePath, const IFileCommand* record) {
    const auto [map, fs, path] = FindPhoneTarget(driver, drivePath);
    if (fs == nullptr) {
        return STATUS_SUCCESS;
    }
    const auto* queued = dynamic_cast<const CFileUpdateEaCommand*>(record);
    const SyncRecord* made = queued != nullptr ? queued->GetRecord() : nullptr;
    CApplicationLog::Instance().Write("CREATE: %s could not be made on the drive",
                                      (driver.GetDriverLink().GetRootPath() + drivePath).c_str());
    if (made != nullptr && !IsSyncExcluded(*made) &&
        (made->Kind == SyncRecordKind::MobileFile || made->Kind == SyncRecordKind::MobileFolder)) {
        const ObjectKind kind = request.IsDirectory ? ObjectKind::Folder : ObjectKind::File;
        CFileObject* object = map->GetObject(path, {.create = true, .kind = kind, .notify = false});
        if (object != nullptr && (object->IsFolder() != FALSE) == (kind == ObjectKind::Folder)) {
            fs->UndoCreate(object);
        }
    }
    ForgetObject(map, path);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchPath(IDriveEngine& driver, DWORD type, const FsdRequest& request,
                      const std::string& path, const IFileCommand* dropped, FsdRequest* reply) {
    switch (static_cast<FsdRequestType>(type)) {
    case FsdRequestType::FolderQuery:
        return IsValidRequestPath(path) ? DispatchFolderQuery(driver, path, reply)
                                        : STATUS_OBJECT_NAME_INVALID;
    case FsdRequestType::CreateOrOpen:
        return IsValidRequestPath(path) ? DispatchCreateOrOpen(driver, request, path, reply)
                                        : STATUS_OBJECT_NAME_INVALID;
    case FsdRequestType::Delete:
        return IsValidRequestPath(path) ? DispatchDelete(driver, path) : STATUS_OBJECT_NAME_INVALID;
    case FsdRequestType::ContentUpdate:
        return IsValidRequestPath(path) ? DispatchContentUpdate(driver, path)
                                        : STATUS_OBJECT_NAME_INVALID;
    case FsdRequestType::RenameOrMove:
        return DispatchRenameOrMove(driver, path);
    case FsdRequestType::OfflineRefused:
        // The user's call failed at once; the log says why, as when the
        // phone's file system refuses it offline.
        CApplicationLog::Instance().Write("%s", kOfflineText);
        return STATUS_SUCCESS;
    case FsdRequestType::LocalCreateFailed:
        return IsValidRequestPath(path) ? DispatchLocalCreateFailed(driver, request, path, dropped)
                                        : STATUS_OBJECT_NAME_INVALID;
    default:
        return STATUS_SUCCESS;
    }
}

} // namespace

NTSTATUS DispatchDriverRequest(IDriveEngine& driver, const FsdRequest& request,
                               const std::string& path, FsdRequest* reply) {
    const DWORD type = request.RequestType;
    const bool carriesPath = request.Data != 0 && request.DataLength != 0;
    // The records, the phone's copy and the local times of one request all
    // map paths of one drive letter: its link is read once.
    const paths::DriveLetterSnapshot letters;
    // The record of an item the driver could not make leaves the queue
    // before the queue runs: it must not land on an item that took the name
    // since (the record writer takes the first item it finds).
    std::unique_ptr<IFileCommand> dropped;
    if (type == static_cast<DWORD>(FsdRequestType::LocalCreateFailed) && carriesPath &&
        IsValidRequestPath(path)) {
        dropped = driver.GetEngineState().GetCommandQueues().TakeEaUpdate(
            driver.GetDriverLink().GetRootPath() + path);
    }
    // Record writes queued by the previous request are done before this one.
    driver.GetEngineState().ProcessCommands();
    if (type == static_cast<DWORD>(FsdRequestType::NoAction) || !carriesPath) {
        return STATUS_SUCCESS;
    }
    try {
        const EngineLock held = driver.GetEngineState().LockEngine();
        return DispatchPath(driver, type, request, path, dropped.get(), reply);
    } catch (...) {
        CApplicationLog::Instance().Write("ERRORX: DispatchIrj: RequestType %u, path %s",
                                          static_cast<unsigned>(type), path.c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace kestrune
