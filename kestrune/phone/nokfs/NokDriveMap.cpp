// The drive map: which folder of the drive stands for which memory drive of
// the phone, built at each connect from the phone's list of drives.
#include <vector>

#include "kestrune/core/rootfolders/FolderNames.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/CNokFind.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

// The phone's root, which lists the memory drives.
constexpr const char* kPhoneRoot = "\\\\";

} // namespace

// The drive name alone goes through MakeFolderName first, and that result goes through it again
// together with the label.
std::string MakeDriveFolderName(const std::string& label, const std::string& driveName) {
    return MakeFolderName(label, MakeFolderName(driveName, std::string_view()));
}

// The pointer is copied under driveMapMutex_, so readers then use their own copy without holding
// the lock.
DriveMapPtr CNokFileSystem::GetDriveMap() const {
    std::lock_guard<std::mutex> lock(driveMapMutex_);
    return driveMap_;
}

void CNokFileSystem::PublishDriveMap(DriveMapPtr map) {
    std::lock_guard<std::mutex> lock(driveMapMutex_);
    driveMap_ = std::move(map);
}

BOOL CNokFileSystem::SetupDriveMap() {
    if (!connected_.load()) {
        return FALSE;
    }
    CNokFsSession session(*this);
    if (!session.IsOpen()) {
        LogApiError("SetupDriveMap: CONAOpenFS failed", session.OpenResult());
        return FALSE;
    }
    CNokFind find(*api_, session.Handle(), 0, kPhoneRoot);
    if (!find.IsOpen()) {
        LogApiError("SetupDriveMap: CONAFindBegin failed!", find.BeginResult());
        session.Close("SetupDriveMap: CONACloseFS failed!");
        return FALSE;
    }

    // Built in a local map and published only once the listing ends with ECONA_ALL_LISTED, so a
    // failed listing leaves the previous map in place.
    auto map = std::make_shared<DriveMap>();
    // The lock file goes under C: unless a drive named E: is listed.
    map->lockRoot = "\\\\C:";
    ConaFolderInfo info;
    std::uint32_t end = CONA_OK;
    while ((end = api_->CONAFindNextFolder(find.Handle(), &info)) == CONA_OK) {
        // Only records marked as a drive and not as a folder are mapped; every record is still
        // freed below.
        const bool isDrive =
            (info.attributes & CONA_ATTR_DRIVE) != 0 && (info.attributes & CONA_ATTR_FOLDER) == 0;
        if (isDrive && info.name != nullptr) {
            const std::string driveName = info.name;
            const std::string folder =
                MakeDriveFolderName(info.label != nullptr ? info.label : "", driveName);
            if (!folder.empty()) {
                // Two labels that clean to the same text: the drive listed
                // last wins.
                map->entries["\\" + folder] = kPhoneRoot + driveName;
            }
            if (driveName == "E:") {
                map->lockRoot = "\\\\E:";
            }
        }
        const std::uint32_t freed = api_->CONAFreeFolderInfoStructure(&info);
        if (freed != CONA_OK) {
            LogApiError("SetupDriveMap: CONAFreeFolderinfoStructure failed", freed);
        }
        // Reset so that the next call does not start from the freed record's contents.
        info = ConaFolderInfo();
    }
    find.End();
    if (end != ECONA_ALL_LISTED) {
        // A drive the listing did not reach would be taken for gone.
        LogApiError("SetupDriveMap: CONAFindNextFolder failed!", end);
        session.Close("SetupDriveMap: CONACloseFS failed!");
        return FALSE;
    }

    WriteLockFile(session.Handle(), map->lockRoot + "\\" + kLockFolder);
    session.Close("SetupDriveMap: CONACloseFS failed!");
    PublishDriveMap(std::move(map));
    return TRUE;
}

// The root returns TRUE and leaves remotePath untouched.
BOOL CNokFileSystem::MapToRemotePath(const std::string& drivePath, std::string& remotePath) const {
    if (drivePath == "\\") {
        return TRUE;
    }
    if (drivePath.empty() || drivePath[0] != '\\') {
        return FALSE;
    }
    const std::size_t second = drivePath.find('\\', 1);
    // The first component selects the drive: \D\x\a.txt gives key \D and, if \D maps to \\C:, the
    // result \\C:\x\a.txt; a path with no second backslash is its own key.
    const std::string key = drivePath.substr(0, second);
    const DriveMapPtr map = GetDriveMap();
    const auto it = map->entries.find(key);
    if (it == map->entries.end()) {
        return FALSE;
    }
    remotePath = it->second + (second != std::string::npos ? drivePath.substr(second) : "");
    return TRUE;
}

} // namespace kestrune
