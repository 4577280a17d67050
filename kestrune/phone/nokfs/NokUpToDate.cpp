// When a folder of the phone must be listed again: its last listing weighed
// against the root or folder refresh interval, or, before the first listing
// of this run, the stamp in the folder's sync record on the drive.
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"

#include <algorithm>

namespace kestrune {

namespace {

// The phone's top folder and its memory-drive folders are stamped at most
// once a minute, whatever the settings say.
constexpr int kFixedRefreshSeconds = 60;

} // namespace

BOOL CNokFileSystem::IsIntervalElapsed(std::int64_t time, int seconds) const {
    if (seconds <= 0) {
        seconds = folderRefresh_;
    }
    return Now() - time >= static_cast<std::int64_t>(seconds) ? TRUE : FALSE;
}

std::int64_t CNokFileSystem::SecondsUntilElapsed(std::int64_t time, int seconds) const {
    if (seconds <= 0) {
        seconds = folderRefresh_;
    }
    return std::max<std::int64_t>(time + seconds - Now(), 0);
}

std::int64_t CNokFileSystem::ListingDueIn(CFileSystemMap* map, const std::string& folderPath,
                                          bool* disabled) {
    *disabled = false;
    const bool isRoot = folderPath == "\\";
    CFileSystemMap* tree = map != nullptr ? map : owner_;
    if (CFileObjectsMap* folderMap = tree != nullptr ? tree->FindFolderMap(folderPath) : nullptr) {
        const std::int64_t t = folderMap->GetRefreshTime().GetTime();
        return t > 0 ? SecondsUntilElapsed(t, isRoot ? rootRefresh_ : folderRefresh_) : 0;
    }
    SyncRecord record;
    if (IDriveEngine* driver = GetDriver()) {
        const std::string local = driver->GetDriverLink().GetRootPath() + "\\" + name_ +
                                  (isRoot ? std::string() : folderPath);
        ReadSyncRecord(local, &record, TRUE);
    }
    if (isRoot) {
        return record.ModifiedTime > 0
                   ? SecondsUntilElapsed(record.ModifiedTime, kFixedRefreshSeconds)
                   : 0;
    }
    if (record.SyncOff != 0) {
        *disabled = true;
        return std::max<std::int64_t>(folderRefresh_, 0);
    }
    if (record.ModifiedTime <= 0 || record.RefreshPending != 0) {
        return 0;
    }
    const int interval =
        record.Kind == SyncRecordKind::MobileDrive ? kFixedRefreshSeconds : folderRefresh_;
    return SecondsUntilElapsed(record.ModifiedTime, interval);
}

NTSTATUS CNokFileSystem::IsDirectoryUpToDate(CFileSystemMap* map, const std::string& folderPath,
                                             BOOL* upToDate) {
    BOOL answer = TRUE;
    if (connected_.load()) {
        bool disabled = false;
        const std::int64_t dueIn = ListingDueIn(map, folderPath, &disabled);
        if (disabled) {
            CApplicationLog::Instance().Write("SYNC: Folder %s, Synchronization is disabled.",
                                              folderPath.c_str());
        }
        answer = disabled || dueIn > 0 ? TRUE : FALSE;
    }
    if (upToDate != nullptr) {
        *upToDate = answer;
    }
    return STATUS_SUCCESS;
}

std::int64_t CNokFileSystem::ListingStandsFor(CFileSystemMap* map, const std::string& folderPath) {
    if (!connected_.load()) {
        return 0; // nothing is listed while the phone is away
    }
    bool disabled = false;
    return ListingDueIn(map, folderPath, &disabled);
}

} // namespace kestrune
