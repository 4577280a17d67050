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

NTSTATUS CNokFileSystem::IsDirectoryUpToDate(CFileSystemMap* map, const std::string& folderPath,
                                             BOOL* upToDate) {
    BOOL answer = FALSE;
    const bool isRoot = folderPath == "\\";
    CFileSystemMap* tree = map != nullptr ? map : owner_;
    CFileObjectsMap* folderMap = tree != nullptr ? tree->FindFolderMap(folderPath) : nullptr;

    if (!connected_.load()) {
        answer = TRUE;
    } else if (folderMap != nullptr) {
        const std::int64_t t = folderMap->GetRefreshTime().GetTime();
        answer = t > 0 && !IsIntervalElapsed(t, isRoot ? rootRefresh_ : folderRefresh_);
    } else {
        SyncRecord record;
        IDriveEngine* driver = GetDriver();
        if (driver != nullptr) {
            const std::string local = driver->GetDriverLink().GetRootPath() + "\\" + name_ +
                                      (isRoot ? std::string() : folderPath);
            ReadSyncRecord(local, &record, TRUE);
        }
        if (isRoot) {
            answer = record.ModifiedTime > 0 &&
                     !IsIntervalElapsed(record.ModifiedTime, kFixedRefreshSeconds);
        } else if (record.SyncOff != 0) {
            CApplicationLog::Instance().Write("SYNC: Folder %s, Synchronization is disabled.",
                                              folderPath.c_str());
            answer = TRUE;
        } else if (record.ModifiedTime <= 0 || record.RefreshPending != 0) {
            answer = FALSE;
        } else {
            const int interval =
                record.Kind == SyncRecordKind::MobileDrive ? kFixedRefreshSeconds : folderRefresh_;
            answer = !IsIntervalElapsed(record.ModifiedTime, interval);
        }
    }
    if (upToDate != nullptr) {
        *upToDate = answer ? TRUE : FALSE;
    }
    return STATUS_SUCCESS;
}

} // namespace kestrune
