/*
 * Reads and writes an item's sync record as an extended attribute, after mapping the local path
 * into the process's view of the drive. A path that does not map fails every call here.
 */
#include "common/shellext/SyncRecordIo.h"

#include "common/syncrecord/SyncRecordCodec.h"
#include "common/syncrecord/SyncRecordMarks.h"
#include "platform/ntfile/NtFile.h"
#include "platform/paths/LocalPath.h"

#include <sys/stat.h>
#include <vector>

namespace kestrune::shellext {

bool LoadSyncRecord(const std::string& path, SyncRecord& record, bool isFolder) {
    // Resetting first makes every false return leave the all-zero record, including an unmappable
    // path and a value that fails to decode.
    record = SyncRecord{};
    const auto mapped = paths::MapLocalPath(path);
    if (!mapped)
        return false;
    std::vector<std::uint8_t> value;
    if (ntfile::QueryEa(mapped.path, isFolder, SYNC_RECORD_XATTR_NAME, value) != STATUS_SUCCESS)
        return false;
    if (!DecodeSyncRecord(value.data(), value.size(), record))
        return false;
    // A record that decodes but is empty still returns false, so callers treat it as having no
    // record.
    return !record.IsEmpty();
}

bool StoreSyncRecord(const std::string& path, const SyncRecord& record, bool isFolder) {
    const auto mapped = paths::MapLocalPath(path);
    if (!mapped)
        return false;
    const std::vector<std::uint8_t> value = EncodeSyncRecordForDrive(record);
    // The daemon's marks go with the record, as when the engine writes it.
    return ntfile::SetEa(mapped.path, isFolder, SYNC_RECORD_XATTR_NAME, value.data(), value.size(),
                         nullptr, DaemonMarks(record, isFolder)) == STATUS_SUCCESS;
}

bool PathIsDirectory(const std::string& path) {
    const auto mapped = paths::MapLocalPath(path);
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder here; PathExists uses
    // lstat, so a dangling link still counts as existing.
    return mapped && stat(mapped.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path) {
    const auto mapped = paths::MapLocalPath(path);
    struct stat st {};
    return mapped && lstat(mapped.path.c_str(), &st) == 0;
}

} // namespace kestrune::shellext
