// Content transfer between the drive and the phone.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/rootfolders/LocalFileTime.h"
#include "kestrune/core/status/NtStatusName.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileOperationListener.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokCaseTwins.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/fsd/FsdWriterLocks.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

CApplicationLog& Log() {
    return CApplicationLog::Instance();
}

// The driver stays paused while the service writes into the drive's
// folders, and is resumed on every path out of the copy (or at the end of
// the folder's work that keeps it paused across its copies).
class PauseScope {
public:
    explicit PauseScope(CNokFileSystem& fs) : fs_(fs), resume_(fs.PauseForCopy() != FALSE) {}
    ~PauseScope() {
        if (resume_) {
            if (IDriveEngine* driver = fs_.GetDriver()) {
                driver->GetDriverLink().Resume();
            }
        }
    }
    PauseScope(const PauseScope&) = delete;
    PauseScope& operator=(const PauseScope&) = delete;

private:
    CNokFileSystem& fs_;
    bool resume_;
};

// The NTSTATUS of a copy's connectivity result.
NTSTATUS MapCopyResult(std::uint32_t result, bool upload) {
    switch (result) {
    case CONA_OK:
        return STATUS_SUCCESS;
    case ECONA_NOT_ENOUGH_MEMORY:
        return STATUS_NO_MEMORY;
    case ECONA_MEMORY_FULL:
        return upload ? STATUS_NO_MEMORY : STATUS_UNSUCCESSFUL;
    case ECONA_CANCELLED:
        return STATUS_CANCELLED;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// The hidden name a download is written under until it is complete: in
// transferFolder (the phone's transfer folder, on the same volume), else in
// the target's own folder. Its length does not depend on the file's name,
// so it always fits.
std::string PartialPath(const std::string& transferFolder, const std::string& posixTarget) {
    if (!transferFolder.empty()) {
        return transferFolder + "/" + NewTransferName();
    }
    const auto slash = posixTarget.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : posixTarget.substr(0, slash);
    return folder + "/" + NewTransferName();
}

// The complete copy takes the file's name in one step. A new name is given
// as a second link to the copy, whose transfer name then goes (on fuse2fs a
// link costs less than half a rename into a large folder, and nobody can be
// writing to a name that was free). A name in use is taken by a rename over
// the drive's copy, unless a program is writing to that copy through the
// drive: it keeps it (STATUS_SHARING_VIOLATION), and the phone's copy comes
// with a later listing, once both can be weighed.
NTSTATUS PlaceDownload(const std::string& partial, const std::string& target) {
    if (::link(partial.c_str(), target.c_str()) == 0) {
        ::unlink(partial.c_str());
        return STATUS_SUCCESS;
    }
    if (fsd::IsOpenForWritingOnTheDrive(target.c_str())) {
        return STATUS_SHARING_VIOLATION;
    }
    return std::rename(partial.c_str(), target.c_str()) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Puts the file's time and record on the complete copy before it takes its
// name, so that it appears with both; false when either cannot be written
// there (they are then written once it has its name).
bool PrepareDownload(const std::string& partial, const SyncRecord& arrived) {
    return FollowLocalFileTime(partial, arrived.ModifiedTime) &&
           WriteNewFileSyncRecord(partial, arrived);
}

// The last component of a POSIX path.
std::string BaseName(const std::string& posixPath) {
    const auto slash = posixPath.rfind('/');
    return slash == std::string::npos ? posixPath : posixPath.substr(slash + 1);
}

// What tells a local file's content from a later one: a write, a truncate
// or a file put in its place changes one of these.
struct LocalFileState {
    bool read = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};

LocalFileState ReadLocalFileState(const std::string& posixPath) {
    LocalFileState state;
    struct stat st {};
    if (::lstat(posixPath.c_str(), &st) == 0) {
        state.read = true;
        state.dev = st.st_dev;
        state.ino = st.st_ino;
        state.size = st.st_size;
        state.modified = st.st_mtim;
        state.changed = st.st_ctim;
    }
    return state;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameLocalFileState(const LocalFileState& a, const LocalFileState& b) {
    return a.read == b.read && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

std::uint64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - since)
                                          .count());
}

// One copy (CONACopyFile) with the driver paused and a listener that
// reports progress and passes on a cancel; after a copy that succeeded the
// driver link learns the transfer speed.
std::uint32_t CopyWhilePaused(CNokFileSystem& fs, FSHANDLE handle, std::uint32_t options,
                              const std::string* name, const std::string& from,
                              const std::string& to, CProgressDialog* progress) {
    const auto started = std::chrono::steady_clock::now();
    PauseScope pause(fs);
    CNokFileOperationListener listener(fs.Api(), handle, progress);
    const std::uint32_t result = fs.Api().CONACopyFile(handle, options, name, from, to);
    if (result == CONA_OK) {
        if (IDriveEngine* driver = fs.GetDriver()) {
            driver->GetDriverLink().SetTransferSpeed(
                TransferSpeed(listener.GetLastTotal(), ElapsedMs(started)));
        }
    }
    return result;
}

} // namespace

NTSTATUS CNokFileSystem::CopyContentFromRemote(CFileObject* fo, const std::string& localFolder,
                                               CProgressDialog* progress) {
    return FetchContent(fo, localFolder, progress, nullptr, nullptr);
}

NTSTATUS CNokFileSystem::CopyContentFromRemoteWithRecord(CFileObject* fo,
                                                         const std::string& localFolder,
                                                         CProgressDialog* progress,
                                                         const SyncRecord& record, bool* written) {
    *written = false;
    return FetchContent(fo, localFolder, progress, &record, written);
}

NTSTATUS CNokFileSystem::FetchContent(CFileObject* fo, const std::string& localFolder,
                                      CProgressDialog* progress, const SyncRecord* arrived,
                                      bool* written) {
    try {
        if (fo == nullptr || fo->GetParent() == nullptr) {
            return STATUS_UNSUCCESSFUL;
        }
        const std::string target = GetObjectLocalPath(fo);
        std::string phoneFolder;
        if (!MapToRemotePath(fo->GetParent()->GetRemotePath(), phoneFolder) ||
            phoneFolder.empty()) {
            // Not on the phone: no other folder is asked in its place.
            Log().Write("UPDATE: Failed to update content from file %s (%s).", target.c_str(),
                        GetNtStatusName(STATUS_UNSUCCESSFUL));
            return STATUS_UNSUCCESSFUL;
        }
        const NTSTATUS status =
            CopyFileFromRemote(target, fo->GetName(), phoneFolder, progress, arrived, written);
        if (status < 0) {
            Log().Write("UPDATE: Failed to update content from file %s (%s).", target.c_str(),
                        GetNtStatusName(status));
        }
        return status;
    } catch (...) {
        Log().Write("ERRORX: CopyContentFromRemote: fo=%s localFolder=%s",
                    fo != nullptr ? fo->GetName().c_str() : "", localFolder.c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CNokFileSystem::CopyFileFromRemote(const std::string& folderPath,
                                            const std::string& fileName,
                                            const std::string& remoteFolderPath,
                                            CProgressDialog* progress, const SyncRecord* arrived,
                                            bool* written) {
    CNokBusyScope busy(*this);
    std::string partial;
    try {
        const paths::MappedPath target = paths::MapLocalPath(folderPath);
        if (!target) {
            return STATUS_UNSUCCESSFUL;
        }
        CNokFsSession session(*this);
        if (!CheckSession(session, "CopyFileFromRemote: CONAOpenFS failed!")) {
            return STATUS_UNSUCCESSFUL;
        }
        const std::string phoneFolder = "\\" + remoteFolderPath;
        // The phone's bytes go to a hidden name first and replace the local
        // copy only once complete: a copy that breaks off never leaves a
        // truncated file in place of a good one. The hidden name is in the
        // phone's transfer folder, which the drive never shows, so that a
        // copy broken off by the end of the process is not seen either, and
        // the work on it does not touch the target's folder.
        partial = PartialPath(TransferFolder(), target.path);
        const std::uint32_t result =
            CopyWhilePaused(*this, session.Handle(), CONA_COPY_PHONE_TO_PC | CONA_COPY_OVERWRITE,
                            &fileName, phoneFolder, partial, progress);
        if (result != CONA_OK) {
            ::unlink(partial.c_str());
            DropHeldFs();
            LogApiError("CopyFileFromRemote: CONACopyFile failed!", result);
            return MapCopyResult(result, false);
        }
        if (IsAnyProgressDialogCancelled()) {
            ::unlink(partial.c_str());
            return STATUS_CANCELLED;
        }
        const bool prepared = arrived != nullptr && PrepareDownload(partial, *arrived);
        if (const NTSTATUS placed = PlaceDownload(partial, target.path); placed != STATUS_SUCCESS) {
            ::unlink(partial.c_str());
            return placed;
        }
        if (written != nullptr) {
            *written = prepared;
        }
        return session.Close("CopyFileFromRemote: CONACloseFS failed!") == CONA_OK
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
    } catch (...) {
        if (!partial.empty()) {
            ::unlink(partial.c_str());
        }
        Log().Write("ERRORX: CopyFileFromRemote: folderPath=%s fileName=%s remoteFolderPath=%s",
                    folderPath.c_str(), fileName.c_str(), remoteFolderPath.c_str());
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS CNokFileSystem::FetchForComparison(const std::string& phoneFolder, const std::string& name,
                                            std::string* copy) {
    CNokBusyScope busy(*this);
    copy->clear();
    const std::string folder = TransferFolder();
    if (folder.empty()) {
        return STATUS_UNSUCCESSFUL;
    }
    CNokFsSession session(*this);
    if (!CheckSession(session, "FetchForComparison: CONAOpenFS failed!")) {
        return STATUS_UNSUCCESSFUL;
    }
    const std::string target = folder + "/" + NewTransferName();
    const std::uint32_t result =
        CopyWhilePaused(*this, session.Handle(), CONA_COPY_PHONE_TO_PC | CONA_COPY_OVERWRITE, &name,
                        "\\" + phoneFolder, target, nullptr);
    if (result != CONA_OK) {
        ::unlink(target.c_str());
        DropHeldFs();
        LogApiError("FetchForComparison: CONACopyFile failed!", result);
        return MapCopyResult(result, false);
    }
    *copy = target;
    return STATUS_SUCCESS;
}

// The upload's copy, complete under its temporary name, takes the name of
// the phone's file of that name: the phone renames only onto a free name,
// so that file is first moved aside and dropped only once the new copy has
// the name, or moved back when it cannot get it.
static std::uint32_t ReplaceThroughAside(ConaApi& api, FSHANDLE handle,
                                         const std::string& temporary, const std::string& name,
                                         const std::string& folder) {
    // A name taken meanwhile is no other spelling of it: tried again later.
    const auto later = [](std::uint32_t r) {
        return r == ECONA_FILE_ALREADY_EXIST ? ECONA_FAILED : r;
    };
    const std::string aside = NewAsideName(name);
    if (const std::uint32_t r = api.CONARenameFile(handle, name, aside, folder); r != CONA_OK) {
        return later(r);
    }
    const std::uint32_t result = api.CONARenameFile(handle, temporary, name, folder);
    if (result != CONA_OK) {
        api.CONARenameFile(handle, aside, name, folder);
        return later(result);
    }
    api.CONADeleteFile(handle, aside, folder);
    return CONA_OK;
}

static void LogOtherSpellingHeld(const std::string& name, const std::string& folder) {
    Log().Write("UPDATE: %s is not sent: the phone holds another item whose name differs "
                "from it in letter case only (%s).",
                name.c_str(), folder.c_str());
}

// The upload's copy on the phone, complete under its temporary name, takes
// the file's name, replacing the phone's copy under that name (if any). A
// name the phone would not give a new file leaves its copy as it is.
static std::uint32_t PlaceUpload(ConaApi& api, FSHANDLE handle, const std::string& temporary,
                                 const std::string& name, const std::string& folder) {
    std::uint32_t result = api.CONARenameFile(handle, temporary, name, folder);
    if (result != ECONA_FILE_ALREADY_EXIST) {
        return result; // placed, or a name the phone does not take
    }
    // Another spelling of the name would keep the new copy from the name,
    // and then the old one too: the phone's file is left as it is.
    switch (FindOtherSpelling(api, handle, folder, name)) {
    case OtherSpelling::None:
        break;
    case OtherSpelling::Held:
        LogOtherSpellingHeld(name, folder);
        return result;
    case OtherSpelling::Unknown:
        Log().Write("UPDATE: %s is not sent: the phone's folder %s could not be listed.",
                    name.c_str(), folder.c_str());
        return ECONA_FAILED; // not a name the phone holds: tried again later
    }
    return ReplaceThroughAside(api, handle, temporary, name, folder);
}

// PlaceUpload for a copy whose record knows no content of it on the phone
// (its first content, or a phone copy known to be empty or gone). As a rule
// the empty file the file's create made holds the name there, so the phone
// is asked what holds it (its own spelling, its size) instead of being
// tried: an empty file of that very spelling makes way for the new copy;
// another spelling keeps both as they are. A file of that spelling with
// content was made on the phone meanwhile: with own given it is left as it
// is and described there (the caller weighs the two copies), the result
// ECONA_FILE_ALREADY_EXIST; without, it goes aside as in any replace.
// Without an answer (a free name, a folder, an error) the copy is placed as
// any other.
static std::uint32_t PlaceFirstUpload(ConaApi& api, FSHANDLE handle, const std::string& temporary,
                                      const std::string& name, const std::string& folder,
                                      PhoneFileFound* own) {
    ConaFileInfo info;
    if (api.CONAGetFileInfo(handle, name, &info, folder) != CONA_OK) {
        return PlaceUpload(api, handle, temporary, name, folder);
    }
    const bool spelled = info.name != nullptr;
    const bool same = spelled && name == info.name;
    const bool empty = info.size == 0;
    PhoneFileFound found;
    found.found = true;
    found.time = PhoneTimeToSeconds(info.time);
    found.size = info.size;
    found.attributes = info.attributes;
    api.CONAFreeFileInfoStructure(&info);
    if (!spelled) {
        return PlaceUpload(api, handle, temporary, name, folder);
    }
    if (!same) {
        LogOtherSpellingHeld(name, folder);
        return ECONA_FILE_ALREADY_EXIST;
    }
    if (empty) {
        const std::uint32_t removed = api.CONADeleteFile(handle, name, folder);
        if (removed == CONA_OK || removed == ECONA_FILE_NOT_FOUND) {
            return api.CONARenameFile(handle, temporary, name, folder);
        }
    } else if (own != nullptr) {
        *own = found;
        return ECONA_FILE_ALREADY_EXIST;
    }
    return ReplaceThroughAside(api, handle, temporary, name, folder);
}

NTSTATUS CNokFileSystem::CopyFileToRemote(const std::string& localPath, const std::string&,
                                          const std::string& phoneFolder, CProgressDialog* progress,
                                          bool firstContent, bool* sourceChanged,
                                          PhoneFileFound* phoneOwn) {
    CNokBusyScope busy(*this);
    if (sourceChanged != nullptr) {
        *sourceChanged = false;
    }
    if (phoneOwn != nullptr) {
        *phoneOwn = PhoneFileFound{};
    }
    try {
        const paths::MappedPath source = paths::MapLocalPath(localPath);
        if (!source) {
            return STATUS_UNSUCCESSFUL;
        }
        CNokFsSession session(*this);
        if (!session.IsOpen()) {
            SetConnected(FALSE);
            return STATUS_UNSUCCESSFUL;
        }
        // The bytes go to the phone under a temporary name and take the
        // file's name only once all of them are there: an upload that
        // breaks off never leaves a truncated file under the real name.
        const std::string folder = "\\" + phoneFolder;
        const std::string temporary = NewTransferName();
        // A program may write the file while it is sent: what the phone
        // got is then not what the drive holds.
        const LocalFileState before = ReadLocalFileState(source.path);
        std::uint32_t result =
            CopyWhilePaused(*this, session.Handle(), CONA_COPY_PC_TO_PHONE | CONA_COPY_OVERWRITE,
                            &temporary, source.path, folder, progress);
        const bool changed = !SameLocalFileState(before, ReadLocalFileState(source.path));
        if (sourceChanged != nullptr) {
            *sourceChanged = changed;
        }
        if (result != CONA_OK) {
            if (!changed) {
                LogApiError("CopyFileToRemote: CONACopyFile failed!", result);
            }
            // What a phone kept of a broken copy; a phone gone meanwhile
            // has it removed by a later listing.
            Api().CONADeleteFile(session.Handle(), temporary, folder);
            DropHeldFs();
            return MapCopyResult(result, true);
        }
        if (IsAnyProgressDialogCancelled()) {
            Api().CONADeleteFile(session.Handle(), temporary, folder);
            return STATUS_CANCELLED;
        }
        const std::string name = BaseName(source.path);
        result = firstContent
                     ? PlaceFirstUpload(Api(), session.Handle(), temporary, name, folder, phoneOwn)
                     : PlaceUpload(Api(), session.Handle(), temporary, name, folder);
        if (phoneOwn != nullptr && phoneOwn->found) {
            // Not placed: the phone's own copy stays, and is weighed.
            Api().CONADeleteFile(session.Handle(), temporary, folder);
            return STATUS_DUPLICATE_NAME;
        }
        if (result != CONA_OK) {
            LogApiError("CopyFileToRemote: CONARenameFile failed!", result);
            Api().CONADeleteFile(session.Handle(), temporary, folder);
            DropHeldFs();
            // The name is the phone's for another spelling of it.
            return result == ECONA_FILE_ALREADY_EXIST ? STATUS_OBJECT_NAME_COLLISION
                                                      : STATUS_UNSUCCESSFUL;
        }
        return session.Close("CopyFileToRemote: CONACloseFS failed!") == CONA_OK
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
    } catch (...) {
        Log().Write("ERROR: %s", "CopyFileToRemote");
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace kestrune
