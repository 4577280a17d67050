// What waits to go to the phone, found on the drive when the phone is there
// (the engine started, or the phone came back), without a listing of the
// phone.
//
// The engine keeps the pace of its uploads sent again in memory only: a
// restart, a quit with an upload waiting or a copy cut short by the end of
// the process would otherwise leave the file waiting until someone lists
// its folder. The drive holds the truth: before every copy a file's record
// says that its content waits to go to the phone (IsUploadWaiting), and
// only an upload that arrived (or a conflict, or a user's exclusion) takes
// that back. Each such file is sent as an upload sent again.
//
// What was done on the drive while nothing took its operations (kestrune
// not running while the driver services kept the drive, or the service
// stopped) left no such mark: a new file or folder has no record, and an
// edit left the record as it was, saying the file is in step with a time
// and size the file no longer has. The folders holding such changes are
// synchronised by the engine itself, one by one, by the folder sync a
// listing runs: every rule a listing applies (the three-way weighing, a
// name both sides made, new folders made on the phone first) applies
// alike. Folders without such a change are not listed.
//
// The search reads one extended attribute per file and folder, and the time
// and size of each file in step, on a thread of its own: the request thread
// goes on serving meanwhile, and runs what was found between requests. A
// folder outside synchronisation is not searched, as no listing
// synchronises it either.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/CFileContentExtractor.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CChangedFolderCommand.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokWaitingSearch.h"
#include "kestrune/phone/syncdecision/PhoneFileDecision.h"
#include "platform/fsd/FsdNames.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

// 1900-01-01 00:00:00 UTC in seconds since 1970: earlier times count as none,
// as a listing reads them.
constexpr std::int64_t kYear1900 = -2208988800LL;

// A folder still to be searched: open, its POSIX path, its path inside
// the phone's file system ("\" for the phone's own folder), and whether
// it is on a memory drive of the phone.
struct Pending {
    int fd = -1;
    std::string posix;
    std::string phone;
    bool onPhone = false;
};

enum class EntryKind { File, Folder, Other };

EntryKind KindOf(int folderFd, const dirent& e) {
    unsigned char type = e.d_type;
    if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(folderFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return EntryKind::Other;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : (S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN);
    }
    return type == DT_DIR ? EntryKind::Folder
                          : (type == DT_REG ? EntryKind::File : EntryKind::Other);
}

// Whether the file name of the folder open as folderFd, whose record says
// what both copies were when they were last in step, is no longer what the
// record says: the rule a listing weighs the drive's copy by
// (DriveCopyChanged), with the time and size a listing reads. A record
// that knows no such state (a failed transfer's mark, a create not sent)
// tells nothing here.
bool EditedSinceInStep(int folderFd, const std::string& name, const SyncRecord& record) {
    if (record.Kind != SyncRecordKind::MobileFile || record.ModifiedTime == 0 ||
        record.RemoteModifiedTime == 0) {
        return false;
    }
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    PhoneFileFacts facts;
    facts.hasRecord = true;
    facts.localChanged = record.LocalChanged != 0;
    facts.recordModifiedTime = record.ModifiedTime;
    facts.recordRemoteTime = record.RemoteModifiedTime;
    facts.recordRemoteSize = record.RemoteSize;
    facts.hasLocalTime = true;
    facts.localTime = st.st_mtim.tv_sec < kYear1900 ? 0 : st.st_mtim.tv_sec;
    facts.hasLocalSize = true;
    facts.localSize = static_cast<std::uint64_t>(st.st_size);
    return DriveCopyChanged(facts);
}

std::string PhoneChild(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}

// What one folder's entries tell, read once.
struct FolderRead {
    // Whether the folder holds a change no record marks as waiting.
    bool changed = false;
    // Its files that wait (when asked for).
    std::vector<std::string> waiting;
    // Its folders to be searched (when asked for), open.
    std::vector<Pending> folders;
    bool stopped = false;
};

// Reads the folder's entries (the folder's descriptor is taken). Without
// below, neither what waits nor the folders below are gathered, and the
// read ends at the first change.
FolderRead ReadFolder(Pending folder, const std::set<std::string>& memoryFolders, bool below,
                      const std::atomic<bool>& stop) {
    FolderRead read;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folder.fd), ::closedir);
    if (!dir) {
        ::close(folder.fd);
        return read;
    }
    const int fd = ::dirfd(dir.get());
    const bool phoneRoot = folder.phone == "\\";
    const auto changed = [&] {
        read.changed = read.changed || folder.onPhone;
        return read.changed && !below;
    };
    while (const dirent* e = ::readdir(dir.get())) {
        if (stop.load()) {
            read.stopped = true;
            return read;
        }
        const std::string name = e->d_name;
        if (name == "." || name == ".." || IsTransferName(name) ||
            (phoneRoot && name == kTransferFolderName)) {
            continue;
        }
        const EntryKind kind = KindOf(fd, *e);
        SyncRecord record;
        const bool recorded = kind != EntryKind::Other &&
                              ReadListedSyncRecord(fd, folder.posix, name, &record) != FALSE;
        if (recorded && IsSyncExcluded(record)) {
            // Outside synchronisation: a file, or a folder with all below it.
            continue;
        }
        if (kind == EntryKind::Folder) {
            // Made on the drive alone: its folder's sync makes it on the
            // phone.
            if (!recorded && PhoneCanHoldFolderName(name) && changed()) {
                return read;
            }
            if (below) {
                const int sub =
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    read.folders.push_back(
                        {sub, folder.posix + "/" + name, PhoneChild(folder.phone, name),
                         folder.onPhone || (phoneRoot && memoryFolders.count(name) != 0)});
                }
            }
            continue;
        }
        if (phoneRoot || kind != EntryKind::File) {
            continue;
        }
        if (!recorded) {
            if (PhoneCanHoldName(name) && !CFileContentExtractor::IsExcluded(name) && changed()) {
                return read;
            }
        } else if (IsUploadWaiting(record)) {
            if (below) {
                read.waiting.push_back(PhoneChild(folder.phone, name));
            }
        } else if (folder.onPhone && EditedSinceInStep(fd, name, record) && changed()) {
            return read;
        }
    }
    return read;
}

int OpenFolder(const std::string& posixFolder) {
    return ::open(posixFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

DriveChangesFound FindDriveChanges(const std::string& posixFolder,
                                   const std::set<std::string>& memoryFolders,
                                   const std::atomic<bool>& stop) {
    DriveChangesFound found;
    std::vector<Pending> pending;
    const int top = OpenFolder(posixFolder);
    if (top < 0) {
        return found;
    }
    pending.push_back({top, posixFolder, "\\", false});
    // Each folder is read before the folders below it.
    while (!pending.empty()) {
        Pending folder = std::move(pending.back());
        pending.pop_back();
        const std::string phonePath = folder.phone;
        FolderRead read = ReadFolder(std::move(folder), memoryFolders, true, stop);
        if (read.stopped) {
            for (Pending& rest : pending) {
                ::close(rest.fd);
            }
            for (Pending& rest : read.folders) {
                ::close(rest.fd);
            }
            return {};
        }
        if (read.changed) {
            found.changedFolders.push_back(phonePath);
        }
        found.waiting.insert(found.waiting.end(), read.waiting.begin(), read.waiting.end());
        for (Pending& sub : read.folders) {
            pending.push_back(std::move(sub));
        }
    }
    return found;
}

bool FolderHoldsDriveChange(const std::string& posixFolder, const std::string& phoneFolder) {
    // Switched off meanwhile: no listing synchronises it.
    if (SyncRecord own; ReadListedSyncRecord(posixFolder, &own) && IsSyncExcluded(own)) {
        return false;
    }
    const int fd = OpenFolder(posixFolder);
    if (fd < 0) {
        return false;
    }
    const std::atomic<bool> go{false};
    return ReadFolder({fd, posixFolder, phoneFolder, true}, {}, false, go).changed;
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
    // The memory drives' folders, where the changed folders are.
    std::set<std::string> memoryFolders;
    for (const auto& [key, drive] : GetDriveMap()->entries) {
        memoryFolders.insert(key.substr(1));
    }
    // The future is not waited for: the search reports through the queue.
    waitingSearchThread_.Run([this, posix = folder.path, phoneName = name_,
                              memoryFolders = std::move(memoryFolders)] {
        waitingSearchAsked_ = false;
        const DriveChangesFound found = FindDriveChanges(posix, memoryFolders, stopWaitingSearch_);
        if (stopWaitingSearch_.load()) {
            return;
        }
        CApplicationLog& log = CApplicationLog::Instance();
        if (!found.waiting.empty()) {
            log.Write("SYNC: %zu file(s) of %s wait to go to the phone; they are sent now.",
                      found.waiting.size(), phoneName.c_str());
        }
        // What this run knows to wait was queued when the phone came back.
        const std::int64_t now = Now();
        for (const std::string& path : found.waiting) {
            if (!retries_.Knows(path)) {
                DeferUpload(path, now, true);
            }
        }
        // The folders holding changes are said (and synchronised) by the
        // request thread, each once it gets to it.
        if (IDriveEngine* engine = GetDriver(); engine != nullptr) {
            for (const std::string& path : found.changedFolders) {
                engine->QueueFileCommand(std::make_unique<CChangedFolderCommand>(*this, path));
            }
        }
    });
}

} // namespace kestrune
