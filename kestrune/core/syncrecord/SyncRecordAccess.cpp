/*
 * Reads and writes the sync record kept in an item's extended attribute. Map first turns a
 * Windows-form local path into a POSIX path, and the ntfile layer does the attribute work. ReadAt
 * and WriteAt hold the shared rules: a value that cannot be read or decoded, or an all-zero
 * record, reads as no record, and a folder write looks at the stored record to decide its SyncOff.
 * Every write passes the daemon marks that DaemonMarks derives from the final record. The object
 * functions build the local path from the object's tree and driver link, then use the path
 * functions.
 */
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

#include "common/syncrecord/SyncRecordCodec.h"
#include "common/syncrecord/SyncRecordMarks.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/LocalFileTime.h"
#include "platform/ntfile/NtFile.h"
#include "platform/paths/LocalPath.h"

#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace kestrune {

namespace {

// Returns false, leaving posix untouched, when the local path does not map. Callers treat that as
// failure, or, for the SyncOff setters, as nothing to do.
bool Map(const std::string& local, std::string& posix) {
    paths::MappedPath mapped = paths::MapLocalPath(local);
    if (!mapped) {
        return false;
    }
    posix = mapped.path;
    return true;
}

// TRUE only when the attribute was read, decoded and is not all zeros.
BOOL ReadAt(const std::string& posix, SyncRecord* record, bool isFolder) {
    *record = SyncRecord{};
    std::vector<std::uint8_t> value;
    if (ntfile::QueryEa(posix, isFolder, SYNC_RECORD_XATTR_NAME, value) != STATUS_SUCCESS ||
        !DecodeSyncRecord(value.data(), value.size(), *record)) {
        return FALSE;
    }
    return record->IsEmpty() ? FALSE : TRUE;
}

NTSTATUS WriteAt(const std::string& posix, SyncRecord* record, bool isFolder, BOOL keepSyncOff,
                 const ntfile::FileIdentity* item) {
    // For a folder, the stored record decides SyncOff. With no readable stored record it is forced
    // to 0, whatever was given and whatever keepSyncOff says. With a stored record and
    // keepSyncOff, the stored value replaces the given one. For example, stored 1 and given 0
    // writes 1 with keepSyncOff TRUE and 0 with FALSE. Files skip this and write SyncOff as given.
    if (isFolder) {
        SyncRecord stored;
        std::vector<std::uint8_t> value;
        const bool read =
            ntfile::QueryEa(posix, true, SYNC_RECORD_XATTR_NAME, value) == STATUS_SUCCESS &&
            DecodeSyncRecord(value.data(), value.size(), stored);
        if (!read) {
            record->SyncOff = 0;
        } else if (keepSyncOff) {
            record->SyncOff = stored.SyncOff;
        }
    }
    // The record was changed in place above, so the caller sees the SyncOff that was actually
    // written.
    const std::vector<std::uint8_t> value = EncodeSyncRecord(*record);
    // When item is non-null, it names the identity the write must land on. The marks are derived
    // from the record as finally written.
    return ntfile::SetEa(posix, isFolder, SYNC_RECORD_XATTR_NAME, value.data(), value.size(), item,
                         DaemonMarks(*record, isFolder));
}

// Wrapper for callers that only need success or failure; it writes with no identity check.
BOOL WriteAt(const std::string& posix, SyncRecord* record, bool isFolder, BOOL keepSyncOff) {
    return WriteAt(posix, record, isFolder, keepSyncOff, nullptr) == STATUS_SUCCESS ? TRUE : FALSE;
}

// Collects all names, then closes the directory before any write or recursion. This keeps one
// directory stream from staying open at each level of the walk.
void TreeSyncOffAt(const std::string& folder, BOOL off) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        return;
    }
    // "." stands for the folder itself, so its own record is handled in the same loop as its
    // entries; it is never recursed into.
    std::vector<std::string> names{"."};
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    dir.reset();
    for (const std::string& name : names) {
        const std::string full = name == "." ? folder : folder + "/" + name;
        struct stat st {};
        // lstat, not stat, so a link is seen as a link and skipped; an entry that vanished since
        // the listing is skipped too.
        if (::lstat(full.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) {
            continue; // a link could lead out of the drive or round in a circle
        }
        const bool isFolder = S_ISDIR(st.st_mode);
        SyncRecord record;
        if (ReadAt(full, &record, isFolder)) {
            // Only items with a record are changed. A folder without a record is still descended
            // into; a RootFolder is neither changed nor entered.
            if (record.Kind == SyncRecordKind::RootFolder) {
                continue; // another phone's folder: left alone, not descended into
            }
            record.SyncOff = off ? 1 : 0;
            // keepSyncOff is FALSE so that a folder takes the new value instead of keeping its
            // stored one.
            WriteAt(full, &record, isFolder, FALSE);
        }
        if (name != "." && isFolder) {
            TreeSyncOffAt(full, off);
        }
    }
}

} // namespace

BOOL ReadSyncRecord(const std::string& path, SyncRecord* record, BOOL isFolder) {
    *record = SyncRecord{};
    std::string posix;
    return Map(path, posix) ? ReadAt(posix, record, isFolder != FALSE) : FALSE;
}

// The buffer holds SYNC_RECORD_SIZE bytes. The record is reset again on failure so that a failed
// decode never leaves part of a record behind.
BOOL ReadListedSyncRecord(const std::string& posixPath, SyncRecord* record) {
    *record = SyncRecord{};
    std::uint8_t value[SYNC_RECORD_SIZE];
    std::size_t size = 0;
    if (ntfile::QueryEaOfListedItem(posixPath, SYNC_RECORD_XATTR_NAME, value, sizeof value,
                                    &size) != STATUS_SUCCESS ||
        !DecodeSyncRecord(value, size, *record)) {
        *record = SyncRecord{};
        return FALSE;
    }
    return record->IsEmpty() ? FALSE : TRUE;
}

BOOL ReadListedSyncRecord(int folderFd, const std::string& folderPath, const std::string& entry,
                          SyncRecord* record) {
    *record = SyncRecord{};
    std::uint8_t value[SYNC_RECORD_SIZE];
    std::size_t size = 0;
    if (ntfile::QueryEaOfListedItem(folderFd, folderPath, entry, SYNC_RECORD_XATTR_NAME, value,
                                    sizeof value, &size) != STATUS_SUCCESS ||
        !DecodeSyncRecord(value, size, *record)) {
        *record = SyncRecord{};
        return FALSE;
    }
    return record->IsEmpty() ? FALSE : TRUE;
}

// Splits reading from decoding. An item without the attribute is a success with an empty value,
// which DecodeListedSyncRecord then reports as no record. Any other failed status returns false
// and leaves value as it was.
bool ReadListedSyncRecordValue(int folderFd, const std::string& folderPath,
                               const std::string& entry, std::string* value) {
    std::uint8_t bytes[SYNC_RECORD_SIZE];
    std::size_t size = 0;
    const NTSTATUS s = ntfile::QueryEaOfListedItem(
        folderFd, folderPath, entry, SYNC_RECORD_XATTR_NAME, bytes, sizeof bytes, &size);
    if (s == STATUS_NO_EAS_ON_FILE) {
        value->clear();
        return true;
    }
    if (s != STATUS_SUCCESS) {
        return false;
    }
    value->assign(reinterpret_cast<const char*>(bytes), size);
    return true;
}

BOOL DecodeListedSyncRecord(const std::string& value, SyncRecord* record) {
    *record = SyncRecord{};
    // An empty value is reported as no record without calling the decoder.
    if (value.empty() || !DecodeSyncRecord(value.data(), value.size(), *record)) {
        *record = SyncRecord{};
        return FALSE;
    }
    return record->IsEmpty() ? FALSE : TRUE;
}

BOOL WriteSyncRecord(const std::string& path, SyncRecord* record, BOOL isFolder, BOOL keepSyncOff) {
    std::string posix;
    return Map(path, posix) ? WriteAt(posix, record, isFolder != FALSE, keepSyncOff) : FALSE;
}

// Only marks that are set are passed, since a new file has none to remove. Nothing is read first,
// so the folder SyncOff rule never applies here.
BOOL WriteNewFileSyncRecord(const std::string& path, const SyncRecord& record) {
    std::string posix;
    if (!Map(path, posix)) {
        return FALSE;
    }
    std::vector<ntfile::EaFlag> marks;
    for (const ntfile::EaFlag& mark : DaemonMarks(record, false)) {
        if (mark.set) {
            marks.push_back(mark);
        }
    }
    const std::vector<std::uint8_t> value = EncodeSyncRecord(record);
    return ntfile::SetEaOnNewFile(posix, SYNC_RECORD_XATTR_NAME, value.data(), value.size(),
                                  marks) == STATUS_SUCCESS
               ? TRUE
               : FALSE;
}

// FALSE both when the path does not map and when the identity query fails, for example because the
// item is of the other kind.
BOOL QueryItemIdentity(const std::string& path, BOOL isFolder, ntfile::FileIdentity& identity) {
    std::string posix;
    return Map(path, posix) &&
                   ntfile::QueryFileIdentity(posix, isFolder != FALSE, identity) == STATUS_SUCCESS
               ? TRUE
               : FALSE;
}

NTSTATUS WriteSyncRecordOnItem(const std::string& path, SyncRecord* record, BOOL isFolder,
                               BOOL keepSyncOff, const ntfile::FileIdentity& item) {
    std::string posix;
    if (!Map(path, posix)) {
        // A path that does not map reports this status instead of a write status.
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    return WriteAt(posix, record, isFolder != FALSE, keepSyncOff, &item);
}

BOOL CreateFolderWithRecord(const std::string& path, const SyncRecord& record) {
    std::string posix;
    if (!Map(path, posix)) {
        return FALSE;
    }
    const std::vector<std::uint8_t> value = EncodeSyncRecord(record);
    return ntfile::CreateFolderWithEa(posix, SYNC_RECORD_XATTR_NAME, value.data(), value.size()) ==
                   STATUS_SUCCESS
               ? TRUE
               : FALSE;
}

// Any link of the chain may be null. A null anywhere, or an empty drive path, gives an empty
// string, which every caller below treats as failure.
std::string GetObjectLocalPath(const CFileObject* object) {
    CFileSystemMap* map = object != nullptr ? object->GetFileSystemMap() : nullptr;
    IDriveEngine* driver = map != nullptr ? map->GetDriver() : nullptr;
    if (driver == nullptr) {
        return {};
    }
    const std::string drivePath = object->GetDrivePath();
    return drivePath.empty() ? std::string() : driver->GetDriverLink().GetRootPath() + drivePath;
}

BOOL ReadObjectSyncRecord(CFileObject* object, SyncRecord* record) {
    *record = SyncRecord{};
    const std::string local = GetObjectLocalPath(object);
    // The record is zeroed before the path is checked, so an object without a local path also
    // leaves it all zeros.
    return local.empty() ? FALSE : ReadSyncRecord(local, record, object->IsFolder());
}

BOOL WriteObjectSyncRecord(CFileObject* object, SyncRecord* record) {
    const std::string local = GetObjectLocalPath(object);
    // keepSyncOff is TRUE, so a folder keeps its stored exclusion.
    return local.empty() ? FALSE : WriteSyncRecord(local, record, object->IsFolder(), TRUE);
}

BOOL SaveObjectSyncRecord(CFileObject* object) {
    if (object == nullptr || object->GetSyncRecord() == nullptr) {
        return FALSE;
    }
    return WriteObjectSyncRecord(object, object->GetSyncRecord());
}

void MarkSyncFailed(CFileObject* object, NTSTATUS status) {
    if (object == nullptr || object->GetSyncRecord() == nullptr) {
        return;
    }
    // The object is marked failed before the path checks, so it counts as failed in memory even
    // when nothing can be written.
    object->SetFailed(TRUE);
    const std::string local = GetObjectLocalPath(object);
    std::string posix;
    if (local.empty() || !Map(local, posix)) {
        return;
    }
    const bool isFolder = object->IsFolder() != FALSE;
    struct stat st {};
    // existed is taken before any placeholder is made; it decides at the end whether the file's
    // time is reset.
    const bool existed = ::lstat(posix.c_str(), &st) == 0;
    // Only a non-empty regular file counts as the user's copy. A folder, an empty file or a
    // missing item takes the placeholder path below.
    if (existed && S_ISREG(st.st_mode) && st.st_size > 0) {
        // The user's copy: its content, its times and its place in
        // synchronisation stay. The failure shows in its stored record,
        // which asks for no transfer now: the next listing decides again.
        SyncRecord stored;
        // Starts from the stored record, not the object's copy, so stored times and inclusion
        // stay. Only a pending download (LocalPC) is dropped; other targets are kept. Nothing is
        // written when no record is stored.
        if (ReadAt(posix, &stored, isFolder)) {
            stored.Status = SyncRecordStatusFromNtStatus(status);
            if (stored.SyncTarget == SyncTarget::LocalPC) {
                stored.SyncTarget = SyncTarget::None;
            }
            WriteAt(posix, &stored, isFolder, TRUE);
        }
        return;
    }
    std::uint64_t size = 0;
    // Creates the file if it is missing and reports its size; on failure nothing is written.
    if (ntfile::OpenOrCreateFile(posix, &size) != STATUS_SUCCESS) {
        return;
    }
    // An empty copy: the placeholder of a file whose content is not on the
    // drive, outside synchronisation until it is fetched or included.
    SyncRecord* record = object->GetSyncRecord();
    // True only for an empty phone file whose pending action was a download. Then LocalPC stays as
    // its target so the content can still be fetched; otherwise the target becomes None.
    const bool contentMissing = !isFolder && record->Kind == SyncRecordKind::MobileFile &&
                                object->GetSyncAction() == SyncTarget::LocalPC && size == 0;
    // This is the object's own record copy, changed in place, so the object reflects the
    // placeholder state written below.
    record->ModifiedTime = 0;
    record->SyncOff = 1;
    record->SyncTarget = contentMissing ? SyncTarget::LocalPC : SyncTarget::None;
    record->Status = SyncRecordStatusFromNtStatus(status);
    // Only a placeholder made here takes time 0; an empty file of the
    // user's keeps its times.
    if (WriteAt(posix, record, isFolder, TRUE) && !existed) {
        // SetLocalFileTime takes the local path, not the POSIX one.
        SetLocalFileTime(local, 0);
    }
}

BOOL MarkUploadFailed(CFileObject* object, NTSTATUS status) {
    SyncRecord* record = object != nullptr ? object->GetSyncRecord() : nullptr;
    if (record == nullptr) {
        return FALSE;
    }
    MarkUploadWaiting(*record);
    record->Status = SyncRecordStatusFromNtStatus(status);
    // Unlike MarkSyncFailed, this does not mark the object failed; it only clears the action. The
    // write goes through WriteObjectSyncRecord, which keeps a folder's stored SyncOff.
    object->SetSyncAction(SyncTarget::None);
    return WriteObjectSyncRecord(object, record);
}

BOOL SetTreeSyncOff(const std::string& folder, BOOL off) {
    std::string posix;
    // A folder that does not map is skipped silently; the result is TRUE either way.
    if (Map(folder, posix)) {
        TreeSyncOffAt(posix, off);
    }
    return TRUE;
}

BOOL SetSyncOff(const std::string& file, BOOL off) {
    std::string posix;
    SyncRecord record;
    // A path that does not map, or a file without a record, is left alone and still reports TRUE.
    if (!Map(file, posix) || !ReadAt(posix, &record, false)) {
        return TRUE;
    }
    record.SyncOff = off ? 1 : 0;
    record.SyncTarget = SyncTarget::None;
    // The file's time is set only when switching off and only after a successful write; it takes
    // the record's ModifiedTime.
    if (WriteAt(posix, &record, false, TRUE) && off) {
        SetLocalFileTime(file, record.ModifiedTime);
    }
    return TRUE;
}

} // namespace kestrune
