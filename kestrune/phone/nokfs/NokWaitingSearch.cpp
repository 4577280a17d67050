// What waits to go to the phone, found from the records on the drive when
// the phone is there: the engine keeps the pace of its uploads sent again in
// memory only, and a restart, a quit with an upload waiting or a copy cut
// short by the end of the process would otherwise leave the file waiting
// until someone lists its folder.
//
// The drive holds the truth: before every copy a file's record says that its
// content waits to go to the phone (IsUploadWaiting), and only an upload
// that arrived (or a conflict, or a user's exclusion) takes that back. So
// the search reads the records of the phone's folder on the drive, one
// extended attribute per file and folder and nothing else (no listing of
// the phone, no time or size of any file), on a thread of its own: the
// request thread goes on serving meanwhile, and gets each file found as an
// upload sent again. A folder outside synchronisation is not searched, as
// no listing synchronises it either.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokWaitingSearch.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

// A folder still to be searched: open, its POSIX path and its path inside
// the phone's file system ("\" for the phone's own folder).
struct Pending {
    int fd = -1;
    std::string posix;
    std::string phone;
};

bool IsFolderEntry(int folderFd, const dirent& e) {
    if (e.d_type != DT_UNKNOWN) {
        return e.d_type == DT_DIR;
    }
    struct stat st {};
    return ::fstatat(folderFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool IsFileEntry(int folderFd, const dirent& e) {
    if (e.d_type != DT_UNKNOWN) {
        return e.d_type == DT_REG;
    }
    struct stat st {};
    return ::fstatat(folderFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string PhoneChild(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}

} // namespace

std::vector<std::string> FindWaitingFiles(const std::string& posixFolder,
                                          const std::atomic<bool>& stop) {
    std::vector<std::string> found;
    std::vector<Pending> pending;
    const int top = ::open(posixFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) {
        return found;
    }
    pending.push_back({top, posixFolder, "\\"});
    while (!pending.empty()) {
        Pending folder = std::move(pending.back());
        pending.pop_back();
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folder.fd), ::closedir);
        if (!dir) {
            ::close(folder.fd);
            continue;
        }
        const int fd = ::dirfd(dir.get());
        const bool phoneRoot = folder.phone == "\\";
        while (const dirent* e = ::readdir(dir.get())) {
            if (stop.load()) {
                for (Pending& rest : pending) {
                    ::close(rest.fd);
                }
                return {};
            }
            const std::string name = e->d_name;
            if (name == "." || name == ".." || IsTransferName(name) ||
                (phoneRoot && name == kTransferFolderName)) {
                continue;
            }
            if (IsFolderEntry(fd, *e)) {
                SyncRecord record;
                // The phone's own folder holds its memory drives; below
                // them, a folder switched off is not synchronised.
                if (!phoneRoot && ReadListedSyncRecord(fd, folder.posix, name, &record) &&
                    record.Kind == SyncRecordKind::MobileFolder && record.SyncOff != 0) {
                    continue;
                }
                const int sub =
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    pending.push_back(
                        {sub, folder.posix + "/" + name, PhoneChild(folder.phone, name)});
                }
                continue;
            }
            if (phoneRoot || !IsFileEntry(fd, *e)) {
                continue;
            }
            SyncRecord record;
            if (ReadListedSyncRecord(fd, folder.posix, name, &record) && IsUploadWaiting(record) &&
                !IsSyncExcluded(record)) {
                found.push_back(PhoneChild(folder.phone, name));
            }
        }
    }
    return found;
}

void CNokFileSystem::FindWaitingUploads() {
    IDriveEngine* driver = GetDriver();
    if (driver == nullptr || waitingSearchAsked_.exchange(true)) {
        return;
    }
    const paths::MappedPath folder =
        paths::MapLocalPath(paths::JoinLocalPath(driver->GetDriverLink().GetRootPath(), name_));
    if (!folder) {
        waitingSearchAsked_ = false;
        return;
    }
    // The future is not waited for: the search reports through the queue.
    waitingSearchThread_.Run([this, posix = folder.path, phoneName = name_] {
        waitingSearchAsked_ = false;
        const std::vector<std::string> found = FindWaitingFiles(posix, stopWaitingSearch_);
        if (found.empty() || stopWaitingSearch_.load()) {
            return;
        }
        CApplicationLog::Instance().Write(
            "SYNC: %zu file(s) of %s wait to go to the phone; they are sent now.", found.size(),
            phoneName.c_str());
        // What this run knows to wait was queued when the phone came back.
        const std::int64_t now = Now();
        for (const std::string& path : found) {
            if (!retries_.Knows(path)) {
                DeferUpload(path, now, true);
            }
        }
    });
}

} // namespace kestrune
