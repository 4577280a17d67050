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
        !local.emptyStandIns.empty() || !local.compared.empty()) {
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
    SettleComparedFiles(phonePath, local);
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
