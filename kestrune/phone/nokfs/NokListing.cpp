// Folder listing and the per-file sync decision.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/status/CFileContentExtractor.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/CNokFind.h"
#include "kestrune/phone/nokfs/NokCaseTwins.h"
#include "kestrune/phone/nokfs/NokConflict.h"
#include "kestrune/phone/nokfs/NokHelperThread.h"
#include "kestrune/phone/nokfs/NokKeptTables.h"
#include "kestrune/phone/nokfs/NokLocalTables.h"
#include "kestrune/phone/nokfs/NokQuietListings.h"
#include "kestrune/phone/nokfs/NokRecordCache.h"
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/fsd/FsdNames.h"
#include "platform/paths/FindFiles.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/PathValidator.h"
#include "platform/win/FileTime.h"

namespace kestrune {

namespace {

// 1900-01-01 00:00:00 UTC in seconds since 1970: earlier times count as none.
constexpr std::int64_t kYear1900 = -2208988800LL;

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

namespace {

// The local folder's items with their times, sizes and records (folder: its
// path in the engine view). Each entry's record is read right after
// its details, by name from the folder itself, not along the path, unless
// records (when given) holds it for the item as it is now. What a copy
// broken off left behind under a temporary name is no user's file: it is
// removed, never listed.
// fetchMissing: copies whose content did not arrive are fetched by a
// listing (every file is synchronised); otherwise an open fetches them.
// phoneRoot: the folder is the phone's own, which holds the transfer folder.
NokLocalTables ReadLocalFolder(const std::string& folder, bool fetchMissing, bool phoneRoot,
                               NokRecordCache* records) {
    NokLocalTables t;
    const std::int64_t readAt = static_cast<std::int64_t>(std::time(nullptr));
    int trustedFd = -1;
    bool trusted = false;
    // Reads the item's record: from records when it holds it for the item
    // as it is now, else from the item (and keeps it there).
    const auto readRecord = [&](int folderFd, const std::string& name,
                                const paths::EntryIdentity& identity, SyncRecord* record) {
        if (records != nullptr && folderFd != trustedFd) {
            trustedFd = folderFd;
            trusted = NokRecordCache::Trusted(folderFd);
        }
        std::string value;
        const bool cached = records != nullptr && trusted && records->Find(identity, &value);
        if (!cached) {
            if (!ReadListedSyncRecordValue(folderFd, folder, name, &value)) {
                *record = SyncRecord{};
                return false;
            }
            if (records != nullptr && trusted) {
                records->Keep(identity, value, readAt);
            }
        }
        return DecodeListedSyncRecord(value, record) != FALSE;
    };
    paths::VisitFolderEntriesWithIdentity(folder, [&](int folderFd, const paths::WIN32_FIND_DATA& e,
                                                      const paths::EntryIdentity& identity) {
        const bool isFolder = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (phoneRoot && isFolder && e.cFileName == kTransferFolderName) {
            return;
        }
        if (IsTransferName(e.cFileName)) {
            if (!isFolder) {
                ::unlinkat(folderFd, e.cFileName.c_str(), 0);
            }
            return;
        }
        NokLocalItem item;
        item.folder = isFolder;
        const std::int64_t written = FileTimeToUnixSeconds(e.ftLastWriteTime);
        item.time = written < kYear1900 ? 0 : written; // as a find of the folder gives it
        item.size = (static_cast<std::uint64_t>(e.nFileSizeHigh) << 32) | e.nFileSizeLow;
        SyncRecord record;
        if (!readRecord(folderFd, e.cFileName, identity, &record)) {
            t.items.emplace(e.cFileName, item);
            return;
        }
        if (IsSyncExcluded(record)) {
            // An empty copy whose content never arrived is no local copy:
            // the phone's file is fetched again when the phone lists it.
            if (!fetchMissing || isFolder || !IsContentMissing(record)) {
                t.ignored.insert(e.cFileName);
            }
            if (!isFolder && IsUnsentUpload(record)) {
                t.unsent.emplace(e.cFileName, record.RemoteModifiedTime);
            }
        } else {
            item.hasRecord = true;
            std::memcpy(item.body.data(), &record, item.body.size());
            t.items.emplace(e.cFileName, item);
        }
    });
    return t;
}

} // namespace

namespace {

// A folder this large (its size on the drive, in bytes) is read on the
// file system's helper thread while the phone lists its side; a smaller one
// costs less to read than the hand-over does.
constexpr std::int64_t kReadBesideBytes = 16 * 1024;

bool ReadBeside(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && st.st_size >= kReadBesideBytes;
}

} // namespace

// The drive's side of a folder. Tables kept from the folder's last read
// serve when nothing in it changed since; otherwise a large folder is read
// on the helper thread while the phone lists its side (the listing needs
// the drive's side only once the phone's entries came in), a small one
// when first asked for. Waits for the read on the way out when nobody asked
// for it.
class NokLocalScan {
public:
    NokLocalScan(NokHelperThread& helper, NokRecordCache& records, NokKeptTables& kept,
                 const std::string& localFolder, bool fetchMissing, bool phoneRoot)
        : records_(records), kept_(kept) {
        const paths::MappedPath folder = paths::MapLocalPath(localFolder);
        if (!folder) {
            read_ = true;
            return;
        }
        key_ = NokKeptTables::Key{folder.path, fetchMissing, phoneRoot};
        if (std::optional<NokKeptTables::Found> found = kept_.Find(key_)) {
            known_ = std::move(found->tables);
            keptMark_ = found->mark;
        } else if (ReadBeside(key_.folder)) {
            scan_ = helper.Run([this] { return Read(); });
        }
    }
    ~NokLocalScan() {
        if (scan_.valid()) {
            scan_.wait();
        }
    }
    NokLocalScan(const NokLocalScan&) = delete;
    NokLocalScan& operator=(const NokLocalScan&) = delete;

    // The local folder's tables; the first call reads the folder or waits
    // for its read.
    NokLocalTables& Tables() {
        if (known_) {
            tables_ = *known_;
            known_.reset();
        } else if (scan_.valid()) {
            tables_ = scan_.get();
        } else if (!read_) {
            tables_ = Read();
        }
        read_ = true;
        return tables_;
    }

    // The mark of the kept tables the drive's side is, when they are kept
    // (read by an earlier listing, or by this one once Tables was called,
    // and unchanged since their mark).
    std::optional<std::uint64_t> KeptMark() const { return keptMark_; }

private:
    NokLocalTables Read() {
        const std::optional<std::uint64_t> mark = kept_.Mark(key_.folder);
        NokLocalTables read =
            ReadLocalFolder(key_.folder, key_.fetchMissing, key_.phoneRoot, &records_);
        if (mark && kept_.Keep(key_, *mark, read)) {
            keptMark_ = *mark;
        }
        return read;
    }

    NokRecordCache& records_;
    NokKeptTables& kept_;
    NokKeptTables::Key key_;
    std::shared_ptr<const NokLocalTables> known_;
    std::optional<std::uint64_t> keptMark_;
    std::future<NokLocalTables> scan_;
    NokLocalTables tables_;
    bool read_ = false;
};

namespace {

// Whether a listing found nothing to do in the folder: every entry a file
// in step on both sides, nothing failed, nothing left on the phone by a
// copy or replace that broke off.
bool ListedQuietly(const CFileObjectsMap& folderMap, const NokLocalTables& local) {
    if (local.putBack || !local.asides.empty() || !local.phoneLeftovers.empty() ||
        !local.emptyStandIns.empty()) {
        return false;
    }
    for (const auto& [name, entry] : folderMap.GetEntries()) {
        if (entry == nullptr || entry->IsFolder() || entry->IsFailed() ||
            entry->GetSyncAction() != SyncTarget::None) {
            return false;
        }
    }
    return true;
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
    // The sync mode is read here: the registry stays on the listing's thread.
    const bool fetchMissing = CurrentSyncMode() == 0;
    NokLocalScan scan(scanThread_, recordCache_, keptTables_, localFolder, fetchMissing,
                      folderPath == "\\");

    std::string phonePath = "\\\\";
    if (folderPath != "\\" && !MapToRemotePath(folderObject->GetRemotePath(), phonePath)) {
        // Not a folder of the phone: nothing is listed, nothing stamped.
        return;
    }
    // The last listing found nothing to do, and the drive's side did not
    // change since: when the phone lists what it listed then, the map that
    // listing made stands. Any other outcome leaves no quiet listing behind.
    std::optional<NokQuietListings::Listing> quiet = quietListings_.Take(folderPath);
    CFileSystemMap* tree = folderMap->GetFileSystemMap();
    CFileObjectsMap* standing = tree != nullptr ? tree->FindFolderMap(folderPath) : nullptr;
    const bool maybeUnchanged =
        quiet && fetchMissing && standing != nullptr && standing != folderMap &&
        standing->GetSerial() == quiet->mapSerial && scan.KeptMark() == quiet->driveMark;
    std::vector<NokPhoneEntry> listed;
    bool unchanged = false;
    if (!ListPhoneFolder(phonePath, folderObject, folderMap, scan,
                         maybeUnchanged ? &quiet->phone : nullptr, listed, &unchanged)) {
        // Without a whole listing nothing is taken for deleted or new, and
        // the folder is not stamped as listed.
        return;
    }
    if (unchanged) {
        folderMap->SetUnchangedSinceListed(true);
        // The folder's record keeps the stamp of the listing that found the
        // folder so: the folder was in step then and is still. A record
        // written now would be a change the drive's watchers act upon (the
        // driver forgets the folder's attributes) for nothing; after a
        // restart the older stamp only makes the first listing come sooner.
        StampFolderListed(nullptr, standing, folderPath, start);
        quietListings_.Keep(folderPath, std::move(*quiet));
        return;
    }
    NokLocalTables& local = scan.Tables();
    HoldCaseTwins(localFolder, folderMap, local);
    EnterUnlistedRecordedItems(folderMap, local);
    EnterUnrecordedLocalItems(localFolder, folderMap, local);
    if (!local.putBack) {
        StampFolderListed(folderObject, folderMap, folderPath, start);
        if (fetchMissing && scan.KeptMark() && ListedQuietly(*folderMap, local)) {
            quietListings_.Keep(folderPath,
                                NokQuietListings::Listing{*scan.KeptMark(), folderMap->GetSerial(),
                                                          std::move(listed)});
        }
    }
}

void CNokFileSystem::SettleAsides(FSHANDLE handle, const std::string& phonePath,
                                  NokLocalTables& local) {
    for (const std::string& aside : local.asides) {
        const auto of = [&aside](const std::string& n) { return IsAsideNameOf(aside, n); };
        const auto listed = std::find_if(local.phoneNames.begin(), local.phoneNames.end(), of);
        std::string name;
        if (listed == local.phoneNames.end()) {
            for (const auto& [n, item] : local.items) {
                name = of(n) ? n : name;
            }
            for (const std::string& n : local.ignored) {
                name = of(n) ? n : name;
            }
        }
        if (name.empty()) {
            // The replace finished (the phone holds the name), or the file
            // is gone from both sides: the old copy is no one's.
            if (Api().CONADeleteFile(handle, aside, phonePath) == CONA_OK) {
                Log().Write("SYNC: Removed %s, the old copy a replace left on the phone (%s).",
                            aside.c_str(), phonePath.c_str());
            }
            continue;
        }
        // The only copy of the phone's file: back under its name, which
        // the drive still shows.
        if (const std::uint32_t r = Api().CONARenameFile(handle, aside, name, phonePath);
            r != CONA_OK) {
            LogApiError("CollectFolderItems: CONARenameFile failed!", r);
            Log().Write("SYNC: The phone keeps its copy of %s as %s (%s) until the name is free.",
                        name.c_str(), aside.c_str(), phonePath.c_str());
            continue;
        }
        Log().Write("SYNC: Put %s back on the phone (%s): a replace of it broke off.", name.c_str(),
                    phonePath.c_str());
        local.Forget(name);
        local.ignored.erase(name);
        local.putBack = true;
    }
}

bool CNokFileSystem::ListPhoneFolder(const std::string& phonePath, CFileObject* folderObject,
                                     CFileObjectsMap* folderMap, NokLocalScan& scan,
                                     const std::vector<NokPhoneEntry>* before,
                                     std::vector<NokPhoneEntry>& listed, bool* unchanged) {
    CNokFsSession session(*this);
    if (!CheckSession(session, "CollectFolderItems: CONAOpenFS failed!")) {
        return false;
    }
    if (Api().CONASetCurrentFolder(session.Handle(), phonePath) != CONA_OK) {
        Log().Write("SYNC: Folder %s not existing on mobile side.", phonePath.c_str());
        DropHeldFs();
        return false;
    }
    CNokFind find(Api(), session.Handle(), 0, phonePath);
    if (!find.IsOpen()) {
        LogApiError("CollectFolderItems: CONAFindBegin failed!", find.BeginResult());
        DropHeldFs();
        return false;
    }
    // The phone's entries first: the drive's side is needed only to enter
    // them, and not at all when the phone lists what it listed before.
    const std::uint32_t foldersEnd = ReadPhoneFolders(find.Handle(), listed);
    const std::uint32_t filesEnd =
        foldersEnd == ECONA_ALL_LISTED ? ReadPhoneFiles(find.Handle(), listed) : foldersEnd;
    if (filesEnd == ECONA_ALL_LISTED && before != nullptr && listed == *before) {
        if (const std::uint32_t r = find.End(); r != CONA_OK) {
            LogApiError("CollectFolderItems: CONAFindEnd failed!", r);
        }
        session.Close("CollectFolderItems: CONACloseFS failed!");
        *unchanged = true;
        return true;
    }
    NokLocalTables& local = scan.Tables();
    for (NokPhoneEntry& entry : listed) {
        if (entry.folder) {
            EnterPhoneFolder(entry.FolderInfo(), *folderObject, folderMap, local);
        } else {
            EnterPhoneFile(entry.FileInfo(), folderMap, local);
        }
    }
    // A folder listing that broke off is a listing error as well.
    if (foldersEnd != ECONA_ALL_LISTED) {
        LogApiError("CollectFolderItems: CONAFindNextFolder failed!", foldersEnd);
        return false;
    }
    if (filesEnd != ECONA_ALL_LISTED) {
        LogApiError("CollectFolderItems: CONAFindNextFile failed!", filesEnd);
        return false;
    }
    if (const std::uint32_t r = find.End(); r != CONA_OK) {
        LogApiError("CollectFolderItems: CONAFindEnd failed!", r);
    }
    SettleAsides(session.Handle(), phonePath, local);
    for (const std::string& leftover : local.phoneLeftovers) {
        if (Api().CONADeleteFile(session.Handle(), leftover, phonePath) == CONA_OK) {
            Log().Write("SYNC: Removed %s, left on the phone by a broken-off upload (%s).",
                        leftover.c_str(), phonePath.c_str());
        }
    }
    for (const std::string& standIn : local.emptyStandIns) {
        if (Api().CONADeleteFile(session.Handle(), standIn, phonePath) == CONA_OK) {
            Log().Write("SYNC: Removed the empty %s (%s) from the phone: its content never "
                        "arrived.",
                        standIn.c_str(), phonePath.c_str());
        }
    }
    session.Close("CollectFolderItems: CONACloseFS failed!");
    return true;
}

std::uint32_t CNokFileSystem::ReadPhoneFolders(FINDHANDLE find,
                                               std::vector<NokPhoneEntry>& listed) {
    for (;;) {
        ConaFolderInfo info;
        if (const std::uint32_t end = Api().CONAFindNextFolder(find, &info); end != CONA_OK) {
            return end;
        }
        listed.push_back(NokPhoneEntry::Of(info));
        if (const std::uint32_t r = Api().CONAFreeFolderInfoStructure(&info); r != CONA_OK) {
            LogApiError("CollectFolderItems: CONAFreeFolderinfoStructure failed", r);
        }
    }
}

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

std::uint32_t CNokFileSystem::ReadPhoneFiles(FINDHANDLE find, std::vector<NokPhoneEntry>& listed) {
    for (;;) {
        ConaFileInfo info;
        if (const std::uint32_t end = Api().CONAFindNextFile(find, &info); end != CONA_OK) {
            return end;
        }
        listed.push_back(NokPhoneEntry::Of(info));
        if (const std::uint32_t r = Api().CONAFreeFileInfoStructure(&info); r != CONA_OK) {
            LogApiError("CollectFolderItems: CONAFreeFileinfoStructure failed", r);
        }
    }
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

void CNokFileSystem::StampFolderListed(CFileObject* folderObject, CFileObjectsMap* folderMap,
                                       const std::string& folderPath, std::int64_t start) {
    const std::int64_t now = Now();
    folderMap->SetRefreshTime(CTime(now));
    SyncRecord own;
    if (folderObject != nullptr && ReadObjectSyncRecord(folderObject, &own)) {
        own.ModifiedTime = now;
        own.RefreshPending = 0;
        WriteObjectSyncRecord(folderObject, &own);
    }
    Log().Write("SYNC: Refreshed directory %s (%d sec)", folderPath.c_str(),
                static_cast<int>(now - start));
}

} // namespace kestrune
