// Folder listing and the per-file sync decision.
#include <sys/stat.h>

#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/status/CFileContentExtractor.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/PathValidator.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// What the local folder holds, by exact name.
struct LocalTables {
    std::unordered_map<std::string, SyncRecord> records; // usable records
    std::unordered_map<std::string, std::int64_t> times;
    std::unordered_map<std::string, std::uint64_t> sizes;
    std::unordered_set<std::string> ignored; // excluded records

    void Forget(const std::string& name) {
        records.erase(name);
        times.erase(name);
        sizes.erase(name);
    }
};

SyncRecord Body(const SyncRecord& from) {
    SyncRecord to;
    std::memcpy(static_cast<void*>(&to), &from, kSyncRecordBodySize);
    return to;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') {
        return folder + name;
    }
    return folder + "\\" + name;
}

LocalTables ReadLocalFolder(const std::string& localFolder) {
    LocalTables t;
    CFileFind find;
    BOOL more = find.FindFile(Join(localFolder, "*.*").c_str());
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots()) {
            continue;
        }
        const std::string name = find.GetFileName();
        CTime written;
        find.GetLastWriteTime(written);
        t.times[name] = written.GetTime();
        t.sizes[name] = find.GetLength();
        SyncRecord record;
        if (!ReadSyncRecord(find.GetFilePath(), &record, find.IsDirectory())) {
            continue;
        }
        if (IsSyncExcluded(record)) {
            t.ignored.insert(name);
            t.times.erase(name);
            t.sizes.erase(name);
        } else {
            t.records[name] = Body(record);
        }
    }
    return t;
}

// A name the phone gives becomes a path component on the drive: one that
// could leave its folder or that the drive cannot hold is never used.
bool UsableName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    const std::string n(name);
    return paths::ValidateName(n) == paths::NameError::None && n.find(':') == std::string::npos;
}

} // namespace

BOOL CNokFileSystem::CollectRemoteDirectory(CFileObject* folderFileObject,
                                            const std::string& folderPath,
                                            CFileObjectsMap* fileObjectsMap, BOOL) {
    CNokBusyScope busy(*this);
    try {
        CollectFolderItems(folderFileObject, folderPath, fileObjectsMap);
    } catch (...) {
        Log().Write("ERRORX: CollectRemoteDirectory: folderFileObject %s folderPath %s "
                    "fileObjectsMap %s",
                    folderFileObject != nullptr ? folderFileObject->GetName().c_str() : "",
                    folderPath.c_str(),
                    fileObjectsMap != nullptr ? fileObjectsMap->GetPath().c_str() : "");
    }
    return TRUE;
}

void CNokFileSystem::CollectFolderItems(CFileObject* folderObject, const std::string& folderPath,
                                        CFileObjectsMap* folderMap) {
    const std::int64_t start = Now();
    if (!IsConnected() || folderObject == nullptr || folderMap == nullptr) {
        return;
    }
    // The entries belong in the folder's own map; listed into another (the
    // map of the folder's parent) they would be taken for the parent's.
    if (folderMap->GetPath() != folderPath) {
        return;
    }

    const std::string localFolder = GetObjectLocalPath(folderObject);
    if (localFolder.empty()) {
        return;
    }
    LocalTables local = ReadLocalFolder(localFolder);

    std::string phonePath = "\\\\";
    if (folderPath != "\\" && !MapToRemotePath(folderObject->GetRemotePath(), phonePath)) {
        // Not a folder of the phone: nothing is listed, nothing stamped.
        return;
    }

    CNokFsSession session(*this);
    if (!session.IsOpen()) {
        LogApiError("CollectFolderItems: CONAOpenFS failed!", session.OpenResult());
        SetConnected(FALSE);
        return;
    }
    ConaApi& api = Api();
    if (api.CONASetCurrentFolder(session.Handle(), phonePath) != CONA_OK) {
        Log().Write("SYNC: Folder %s not existing on mobile side.", phonePath.c_str());
        return;
    }
    FINDHANDLE find = 0;
    if (const std::uint32_t r = api.CONAFindBegin(session.Handle(), 0, &find, phonePath);
        r != CONA_OK) {
        LogApiError("CollectFolderItems: CONAFindBegin failed!", r);
        return;
    }

    // Folders and memory drives.
    std::uint32_t end = CONA_OK;
    for (;;) {
        ConaFolderInfo info;
        end = api.CONAFindNextFolder(find, &info);
        if (end != CONA_OK) {
            break;
        }
        const std::int64_t time = PhoneTimeToSeconds(info.time);
        std::string name;
        std::string mobileDrive;
        SyncRecordKind kind = SyncRecordKind::MobileFolder;
        bool use = true;
        if (info.attributes & CONA_ATTR_FOLDER) {
            name = info.name != nullptr ? info.name : "";
            if (!name.empty() && name.back() == '.') {
                Log().Write("SYNC: Folder %s will be ignored", name.c_str());
                use = false;
            }
            mobileDrive = folderObject->GetMobileDrive();
        } else if (info.attributes & CONA_ATTR_DRIVE) {
            const std::string driveName = info.name != nullptr ? info.name : "";
            name = MakeDriveFolderName(info.label != nullptr ? info.label : "", driveName);
            kind = SyncRecordKind::MobileDrive;
            mobileDrive = driveName;
        } else {
            use = false;
        }
        if (use && !UsableName(name.c_str())) {
            Log().Write("SYNC: Folder %s has a name the drive cannot hold and will be ignored",
                        name.c_str());
            use = false;
        }
        if (use) {
            if (local.records.count(name) != 0) {
                local.Forget(name);
            }
            auto* object = new CFileObject(name, ObjectKind::Folder, folderMap);
            object->SetMobileDrive(mobileDrive);
            auto record = std::make_unique<SyncRecord>();
            record->Kind = kind;
            record->ModifiedTime = Now();
            record->RemoteModifiedTime = time;
            record->RefreshPending = 1;
            record->RemoteAttributes = info.attributes;
            if (kind == SyncRecordKind::MobileDrive) {
                record->SetDriveName(mobileDrive);
            }
            object->SetSyncRecord(std::move(record));
        }
        if (const std::uint32_t r = api.CONAFreeFolderInfoStructure(&info); r != CONA_OK) {
            LogApiError("CollectFolderItems: CONAFreeFolderinfoStructure failed", r);
        }
    }
    // A folder listing that broke off is a listing error as well: what the
    // phone did not list is not taken for deleted or new.
    if (end != ECONA_ALL_LISTED) {
        LogApiError("CollectFolderItems: CONAFindNextFolder failed!", end);
        api.CONAFindEnd(find);
        return;
    }

    // Files.
    for (;;) {
        ConaFileInfo info;
        end = api.CONAFindNextFile(find, &info);
        if (end != CONA_OK) {
            break;
        }
        const std::string name = info.name != nullptr ? info.name : "";
        if (local.ignored.count(name) == 0) {
            if (!UsableName(info.name)) {
                Log().Write("SYNC: File %s has a name the drive cannot hold and will be ignored",
                            name.c_str());
            } else {
                PhoneFileFacts facts;
                facts.remoteTime = PhoneTimeToSeconds(info.time);
                facts.remoteSize = info.size;
                if (auto it = local.records.find(name); it != local.records.end()) {
                    facts.hasRecord = true;
                    facts.localChanged = it->second.LocalChanged != 0;
                }
                if (auto it = local.times.find(name); it != local.times.end()) {
                    facts.hasLocalTime = true;
                    facts.localTime = it->second;
                }
                if (auto it = local.sizes.find(name); it != local.sizes.end()) {
                    facts.hasLocalSize = true;
                    facts.localSize = it->second;
                }
                const PhoneFileDecision decision = DecidePhoneFile(facts);

                auto* object = new CFileObject(name, ObjectKind::File, folderMap, info.size);
                object->SetRemoteTime(CTime(facts.remoteTime));
                auto record = std::make_unique<SyncRecord>();
                record->Kind = SyncRecordKind::MobileFile;
                record->RemoteAttributes = info.attributes;
                record->RemoteSize = info.size;
                record->RemoteModifiedTime = facts.remoteTime;
                record->ModifiedTime = decision.modifiedTime;
                record->SyncTarget = decision.action;
                object->SetSyncAction(decision.action);
                if (decision.warning != nullptr) {
                    Log().Write(decision.warning, name.c_str());
                }
                object->SetSyncRecord(std::move(record));
                local.Forget(name);
            }
        }
        if (const std::uint32_t r = api.CONAFreeFileInfoStructure(&info); r != CONA_OK) {
            LogApiError("CollectFolderItems: CONAFreeFileinfoStructure failed", r);
        }
    }
    if (end != ECONA_ALL_LISTED) {
        LogApiError("CollectFolderItems: CONAFindNextFile failed!", end);
        api.CONAFindEnd(find);
        return;
    }
    if (const std::uint32_t r = api.CONAFindEnd(find); r != CONA_OK) {
        LogApiError("CollectFolderItems: CONAFindEnd failed!", r);
    }
    session.Close("CollectFolderItems: CONACloseFS failed!");

    // Local entries with a record that the phone did not list.
    std::vector<std::pair<std::string, SyncRecord>> known(local.records.begin(),
                                                          local.records.end());
    for (auto& [name, record] : known) {
        if (record.Kind == SyncRecordKind::MobileFile) {
            auto* object = new CFileObject(name, ObjectKind::File, folderMap, record.RemoteSize);
            object->SetSyncAction(SyncTarget::Mobile);
            auto own = std::make_unique<SyncRecord>(record);
            own->SyncTarget = SyncTarget::Mobile;
            object->SetSyncRecord(std::move(own));
            local.times.erase(name);
        } else if (record.Kind == SyncRecordKind::MobileFolder) {
            auto* object = new CFileObject(name, ObjectKind::Folder, folderMap);
            DoCreateDirectory(object);
            auto own = std::make_unique<SyncRecord>(record);
            own->RefreshPending = 1;
            object->SetSyncRecord(std::move(own));
            local.times.erase(name);
        }
    }

    // Local entries without a usable record that the phone did not list.
    std::vector<std::string> rest;
    for (const auto& [name, time] : local.times) {
        rest.push_back(name);
    }
    for (const std::string& name : rest) {
        const std::string full = Join(localFolder, name);
        const paths::MappedPath mapped = paths::MapLocalPath(full);
        struct stat st {};
        if (!mapped || ::lstat(mapped.path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            auto* object = new CFileObject(name, ObjectKind::Folder, folderMap);
            DoCreateDirectory(object);
            continue;
        }
        const std::uint64_t size = local.sizes.count(name) ? local.sizes[name] : 0;
        auto record = std::make_unique<SyncRecord>();
        if (!CFileContentExtractor::IsExcluded(full) &&
            size != std::numeric_limits<std::uint64_t>::max()) {
            auto* object = new CFileObject(name, ObjectKind::File, folderMap, size);
            object->SetSyncAction(SyncTarget::Mobile);
            record->Kind = SyncRecordKind::MobileFile;
            object->SetSyncRecord(std::move(record));
            Log().Write("SYNC: Creating a new *REMOTE FILE* for file %s.", full.c_str());
        } else {
            auto* object = new CFileObject(name, ObjectKind::File, folderMap, size);
            object->SetFailed(TRUE);
            record->Kind = SyncRecordKind::Ignored;
            record->Status = SyncRecordStatus::Excluded;
            record->SyncOff = 1;
            object->SetSyncRecord(std::move(record));
            Log().Write("SYNC: File %s will be ignored.", full.c_str());
        }
    }

    const std::int64_t now = Now();
    folderMap->SetRefreshTime(CTime(now));
    SyncRecord own;
    if (ReadObjectSyncRecord(folderObject, &own)) {
        own.ModifiedTime = now;
        own.RefreshPending = 0;
        WriteObjectSyncRecord(folderObject, &own);
    }
    Log().Write("SYNC: Refreshed directory %s (%d sec)", folderPath.c_str(),
                static_cast<int>(now - start));
}

} // namespace kestrune
