// What a folder listing enters in the folder's map: each folder and file
// the phone listed (each file with its transfer decided, a conflict or a
// comparison of the two copies' bytes), case twins the drive holds back,
// and the local items the phone did not list.
#include <sys/stat.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/status/CFileContentExtractor.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokCaseTwins.h"
#include "kestrune/phone/nokfs/NokConflict.h"
#include "kestrune/phone/nokfs/NokLocalTables.h"
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"
#include "platform/fsd/FsdNames.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/PathValidator.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// A name the phone gives becomes a path component on the drive: one that
// could leave its folder, that the drive cannot hold (":", or more bytes
// than a folder entry of the image takes) or that the mount refuses to serve
// ("?", "\" or a name that is not UTF-8: the mount's own rule, so that one
// rule holds both ways) is never used.
bool UsableName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    const std::string n(name);
    return paths::ValidateName(n) == paths::NameError::None && n.find(':') == std::string::npos &&
           IsAcceptableDriveName(n) && FitsDriveName(n);
}

// A folder entry of the phone's listing as the tree takes it: a folder
// (on the memory drive of the folder listed) or a memory drive (named after
// its label). use is false for entries the drive does not show.
struct ListedFolder {
    std::string name;
    std::string mobileDrive;
    SyncRecordKind kind = SyncRecordKind::MobileFolder;
    bool use = true;
};

ListedFolder DescribeListedFolder(const ConaFolderInfo& info, const CFileObject& folderObject) {
    ListedFolder listed;
    if (info.attributes & CONA_ATTR_FOLDER) {
        listed.name = info.name != nullptr ? info.name : "";
        if (!listed.name.empty() && listed.name.back() == '.') {
            Log().Write("SYNC: Folder %s will be ignored", listed.name.c_str());
            listed.use = false;
        }
        listed.mobileDrive = folderObject.GetMobileDrive();
    } else if (info.attributes & CONA_ATTR_DRIVE) {
        const std::string driveName = info.name != nullptr ? info.name : "";
        listed.name = MakeDriveFolderName(info.label != nullptr ? info.label : "", driveName);
        listed.kind = SyncRecordKind::MobileDrive;
        listed.mobileDrive = driveName;
    } else {
        listed.use = false;
    }
    if (listed.use && !UsableName(listed.name.c_str())) {
        Log().Write("SYNC: Folder %s has a name the drive cannot hold and will be ignored",
                    listed.name.c_str());
        listed.use = false;
    }
    return listed;
}

} // namespace

void CNokFileSystem::EnterPhoneFolder(const ConaFolderInfo& info, const CFileObject& folderObject,
                                      CFileObjectsMap* folderMap, NokLocalTables& local) {
    const ListedFolder listed = DescribeListedFolder(info, folderObject);
    if (!listed.name.empty()) {
        local.phoneNames.push_back(listed.name);
    }
    if (!listed.use) {
        return;
    }
    if (local.HasRecord(listed.name)) {
        local.Forget(listed.name);
    }
    auto* object = new CFileObject(listed.name, ObjectKind::Folder, folderMap);
    object->SetMobileDrive(listed.mobileDrive);
    auto record = std::make_unique<SyncRecord>();
    record->Kind = listed.kind;
    record->ModifiedTime = Now();
    record->RemoteModifiedTime = PhoneTimeToSeconds(info.time);
    record->RefreshPending = 1;
    record->RemoteAttributes = info.attributes;
    if (listed.kind == SyncRecordKind::MobileDrive) {
        record->SetDriveName(listed.mobileDrive);
    }
    object->SetSyncRecord(std::move(record));
}

void CNokFileSystem::EnterPhoneFile(const ConaFileInfo& info, CFileObjectsMap* folderMap,
                                    NokLocalTables& local) {
    const std::string name = info.name != nullptr ? info.name : "";
    if (IsAsideName(name)) {
        local.asides.push_back(name);
        return;
    }
    if (IsTransferName(name)) {
        local.phoneLeftovers.push_back(name);
        return;
    }
    local.phoneNames.push_back(name);
    if (local.ignored.count(name) != 0) {
        // Excluded on the drive. An empty file the phone kept for a drive
        // file whose upload failed is no file of the user's: it goes.
        const auto unsent = local.unsent.find(name);
        if (unsent != local.unsent.end() && info.size == 0 &&
            (unsent->second == 0 || unsent->second == PhoneTimeToSeconds(info.time))) {
            local.emptyStandIns.push_back(name);
        }
        return;
    }
    if (!UsableName(info.name)) {
        Log().Write("SYNC: File %s has a name the drive cannot hold and will be ignored",
                    name.c_str());
        return;
    }
    const PhoneFileFacts facts = local.FactsOf(name, info);
    const PhoneFileDecision decision = DecidePhoneFile(facts);

    auto* object = new CFileObject(name, ObjectKind::File, folderMap, info.size);
    object->SetRemoteTime(CTime(facts.remoteTime));
    if (decision.conflict) {
        const SyncRecord localRecord =
            local.HasRecord(name) ? local.items[name].Record() : SyncRecord{};
        EnterConflict(object, info, facts, local.HasRecord(name) ? &localRecord : nullptr);
        local.Forget(name);
        return;
    }
    if (decision.compare) {
        NokComparedFile compared;
        compared.name = name;
        compared.object = object;
        compared.facts = facts;
        compared.attributes = info.attributes;
        compared.hasRecord = local.HasRecord(name);
        if (compared.hasRecord) {
            compared.record = local.items[name].Record();
        }
        local.compared.push_back(std::move(compared));
        local.Forget(name);
        return;
    }
    auto record = std::make_unique<SyncRecord>();
    record->Kind = SyncRecordKind::MobileFile;
    record->RemoteAttributes = info.attributes;
    record->RemoteSize = info.size;
    record->RemoteModifiedTime = facts.remoteTime;
    record->ModifiedTime = decision.modifiedTime;
    record->SyncTarget = decision.action;
    // An upload that failed before keeps its failure shown until it arrives.
    if (decision.action == SyncTarget::Mobile && local.HasRecord(name)) {
        record->Status = local.items[name].Record().Status;
    }
    object->SetSyncAction(decision.action);
    if (decision.warning != nullptr) {
        Log().Write(decision.warning, name.c_str());
    }
    object->SetSyncRecord(std::move(record));
    local.Forget(name);
}

void CNokFileSystem::SettleComparedFiles(const std::string& phonePath,
                                         const NokLocalTables& local) {
    for (const NokComparedFile& c : local.compared) {
        const std::string localPath = GetObjectLocalPath(c.object);
        const SyncRecord* base = c.hasRecord ? &c.record : nullptr;
        switch (ComparePhoneCopy(phonePath, c.name, localPath)) {
        case ContentMatch::Same: {
            // One content on both sides: in step from now on, nothing sent.
            auto record = std::make_unique<SyncRecord>(base != nullptr ? *base : SyncRecord{});
            record->Kind = SyncRecordKind::MobileFile;
            record->LocalChanged = 0;
            record->SyncOff = 0;
            record->SyncTarget = SyncTarget::None;
            record->Status = SyncRecordStatus::Ok;
            record->ModifiedTime = c.facts.localTime;
            record->RemoteModifiedTime = c.facts.remoteTime;
            record->RemoteSize = static_cast<std::uint32_t>(c.facts.remoteSize);
            record->RemoteAttributes = c.attributes;
            StoreSyncRecord(c.object, *record);
            c.object->SetSyncRecord(std::move(record));
            c.object->SetSyncAction(SyncTarget::None);
            Log().Write("SYNC: %s is on the phone and on the drive with the same content; the two "
                        "are in step.",
                        localPath.c_str());
            break;
        }
        case ContentMatch::Different: {
            ConaFileInfo info;
            info.size = static_cast<std::uint32_t>(c.facts.remoteSize);
            info.attributes = c.attributes;
            EnterConflict(c.object, info, c.facts, base);
            break;
        }
        case ContentMatch::Unknown:
            // Both stay as they are, and the next listing weighs them again.
            Log().Write("SYNC: %s is on the phone and on the drive; the phone's copy could not be "
                        "read to compare the two, which are weighed again at the next listing.",
                        localPath.c_str());
            break;
        }
    }
}

void CNokFileSystem::EnterConflict(CFileObject* object, const ConaFileInfo& info,
                                   const PhoneFileFacts& facts, const SyncRecord* localRecord) {
    object->SetSyncRecord(std::make_unique<SyncRecord>(ConflictRecord(
        localRecord, facts.localTime, facts.remoteTime, info.size, info.attributes)));
    object->SetSyncAction(SyncTarget::None);
    object->SetFailed(TRUE);
    LogConflict(GetObjectLocalPath(object));
}

void CNokFileSystem::HoldCaseTwins(const std::string& localFolder, CFileObjectsMap* folderMap,
                                   NokLocalTables& local) {
    std::vector<std::string> candidates;
    for (const auto& [name, item] : local.items) {
        // Only what would go to the phone: no file excluded by its type.
        if (item.unmatched && (item.folder || !CFileContentExtractor::IsExcluded(
                                                  paths::JoinLocalPath(localFolder, name)))) {
            candidates.push_back(name);
        }
    }
    for (const HeldTwin& held : FindHeldCaseTwins(local.phoneNames, candidates)) {
        const NokLocalItem item = local.items[held.name];
        local.Forget(held.name);
        // The drive's item stays as it is, outside synchronisation and
        // marked as not sent; the phone's item of the shared name is left
        // alone. Included again under a name of its own, it goes up.
        auto record = std::make_unique<SyncRecord>(item.hasRecord ? item.Record() : SyncRecord{});
        record->SyncOff = 1;
        record->SyncTarget = SyncTarget::None;
        record->Status = SyncRecordStatusFromNtStatus(STATUS_OBJECT_NAME_COLLISION);
        CFileObject* object = nullptr;
        if (item.folder) {
            object = new CFileObject(held.name, ObjectKind::Folder, folderMap);
            record->Kind = SyncRecordKind::MobileFolder;
            // A folder's record keeps its stored SyncOff whenever the
            // folder's work writes it: the folder is switched off here as
            // the user switches off a folder, and is not listed while held.
            const std::string path = paths::JoinLocalPath(localFolder, held.name);
            WriteSyncRecord(path, record.get(), TRUE, FALSE);
            SetTreeSyncOff(path, TRUE);
            record->SyncOff = 1;
        } else {
            object = new CFileObject(held.name, ObjectKind::File, folderMap, item.size);
            record->Kind = SyncRecordKind::MobileFile;
            record->LocalChanged = 1;
            record->ModifiedTime = item.time;
        }
        object->SetSyncRecord(std::move(record));
        object->SetSyncAction(SyncTarget::None);
        object->SetFailed(TRUE);
        Log().Write("SYNC: Case twin: %s is not sent to the phone, which holds %s under the same "
                    "name; it stays on the drive, outside synchronisation.",
                    paths::JoinLocalPath(localFolder, held.name).c_str(), held.twin.c_str());
    }
}

void CNokFileSystem::EnterUnlistedRecordedItems(CFileObjectsMap* folderMap, NokLocalTables& local) {
    for (auto& [name, item] : local.items) {
        if (!item.hasRecord) {
            continue;
        }
        const SyncRecord record = item.Record();
        if (record.Kind == SyncRecordKind::MobileFile) {
            auto* object = new CFileObject(name, ObjectKind::File, folderMap, record.RemoteSize);
            object->SetSyncAction(SyncTarget::Mobile);
            auto own = std::make_unique<SyncRecord>(record);
            own->SyncTarget = SyncTarget::Mobile;
            object->SetSyncRecord(std::move(own));
            item.unmatched = false;
        } else if (record.Kind == SyncRecordKind::MobileFolder) {
            auto* object = new CFileObject(name, ObjectKind::Folder, folderMap);
            MakePhoneFolder(object, false);
            auto own = std::make_unique<SyncRecord>(record);
            own->RefreshPending = 1;
            object->SetSyncRecord(std::move(own));
            item.unmatched = false;
        }
    }
}

void CNokFileSystem::EnterUnrecordedLocalItems(const std::string& localFolder,
                                               CFileObjectsMap* folderMap, NokLocalTables& local) {
    std::vector<std::string> rest;
    for (const auto& [name, item] : local.items) {
        if (item.unmatched) {
            rest.push_back(name);
        }
    }
    for (const std::string& name : rest) {
        const std::string full = paths::JoinLocalPath(localFolder, name);
        const paths::MappedPath mapped = paths::MapLocalPath(full);
        struct stat st {};
        if (!mapped || ::lstat(mapped.path.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            auto* object = new CFileObject(name, ObjectKind::Folder, folderMap);
            MakePhoneFolder(object, false);
            continue;
        }
        const std::uint64_t size = local.items[name].size;
        auto* object = new CFileObject(name, ObjectKind::File, folderMap, size);
        auto record = std::make_unique<SyncRecord>();
        if (!CFileContentExtractor::IsExcluded(full) &&
            size != std::numeric_limits<std::uint64_t>::max()) {
            object->SetSyncAction(SyncTarget::Mobile);
            record->Kind = SyncRecordKind::MobileFile;
            Log().Write("SYNC: Creating a new *REMOTE FILE* for file %s.", full.c_str());
        } else {
            object->SetFailed(TRUE);
            record->Kind = SyncRecordKind::Ignored;
            record->Status = SyncRecordStatus::Excluded;
            record->SyncOff = 1;
            Log().Write("SYNC: File %s will be ignored.", full.c_str());
        }
        object->SetSyncRecord(std::move(record));
    }
}

} // namespace kestrune
