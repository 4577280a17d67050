/*
 * Implements a test double for IFileSystem. Nearly every operation goes through Record, which logs
 * a Call and then either throws or returns the status scripted for that operation name. The
 * scripting setters and inspection getters share mutex_ with Record, while the connection and
 * listing flags are atomics read without it. CollectRemoteDirectory also turns a scripted listing
 * into file objects in the given map. A test scripts results, listings and throws, drives the code
 * under test, then reads Calls or Count.
 */
#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"

#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"

namespace kestrune::testing {

FakeFileSystem::FakeFileSystem(std::string name, CFileSystemMap* map)
    : name_(std::move(name)), map_(map) {}

void FakeFileSystem::SetResult(const std::string& op, NTSTATUS status) {
    std::lock_guard lock(mutex_);
    results_[op] = status;
}

void FakeFileSystem::SetThrows(const std::string& op, bool throws) {
    std::lock_guard lock(mutex_);
    throws_[op] = throws;
}

void FakeFileSystem::SetListing(const std::string& folderPath, std::vector<Entry> entries) {
    std::lock_guard lock(mutex_);
    listings_[folderPath] = std::move(entries);
}

std::vector<FakeFileSystem::Call> FakeFileSystem::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Filters by exact operation name and returns a copy taken under the lock, so the result stays
// fixed while other threads keep recording.
std::vector<FakeFileSystem::Call> FakeFileSystem::Calls(const std::string& op) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const Call& c : calls_) {
        if (c.op == op) {
            out.push_back(c);
        }
    }
    return out;
}

// Goes through Calls(op), so each count builds a filtered copy of the log.
int FakeFileSystem::Count(const std::string& op) const {
    return static_cast<int>(Calls(op).size());
}

void FakeFileSystem::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// The call is logged before any scripted throw, so a throwing operation still appears in Calls. An
// operation with no scripted result returns STATUS_SUCCESS.
NTSTATUS FakeFileSystem::Record(const std::string& op, CFileObject* object, const std::string& path,
                                const std::string& arg) {
    Call call{op, path, arg, object, FALSE};
    // A given object's tree path and kind replace the path argument and are captured now, so later
    // changes to the object do not alter the logged call.
    if (object != nullptr) {
        call.path = object->GetPath();
        call.isFolder = object->IsFolder();
    }
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // throws_[op] inserts a false entry for an operation that was never scripted. The lock_guard
    // is released as the exception unwinds.
    if (throws_[op]) {
        throw std::runtime_error("scripted failure of " + op);
    }
    auto it = results_.find(op);
    return it != results_.end() ? it->second : STATUS_SUCCESS;
}

BOOL FakeFileSystem::CollectRemoteDirectory(CFileObject* folderFileObject,
                                            const std::string& folderPath,
                                            CFileObjectsMap* fileObjectsMap, BOOL) {
    // The map's own path goes into arg, so a test can check which map received the listing.
    // Record's status is ignored here: only SetThrows changes this operation, which otherwise
    // answers TRUE.
    Record("CollectRemoteDirectory", folderFileObject, folderPath,
           fileObjectsMap != nullptr ? fileObjectsMap->GetPath() : std::string());
    // The listing is copied under the lock and the objects are built outside it. A folder with no
    // scripted listing yields no objects.
    std::vector<Entry> entries;
    {
        std::lock_guard lock(mutex_);
        auto it = listings_.find(folderPath);
        if (it != listings_.end()) {
            entries = it->second;
        }
    }
    if (fileObjectsMap != nullptr) {
        for (const Entry& e : entries) {
            // Each scripted entry becomes a CFileObject constructed against fileObjectsMap. This
            // code keeps no pointer to it.
            new CFileObject(e.name, e.isFolder ? ObjectKind::Folder : ObjectKind::File,
                            fileObjectsMap);
        }
    }
    return TRUE;
}

BOOL FakeFileSystem::CollectRemoteFile(const std::string& path, CFileObject* fileObject) {
    Record("CollectRemoteFile", nullptr, path, std::string());
    (void)fileObject;
    return TRUE;
}

NTSTATUS FakeFileSystem::DoCreateFile(CFileObject* folderFileObject, const std::string& fileName) {
    return Record("DoCreateFile", folderFileObject, std::string(), fileName);
}

NTSTATUS FakeFileSystem::DoOpenFile(CFileObject* fo, const std::string& fileName) {
    return Record("DoOpenFile", fo, std::string(), fileName);
}

NTSTATUS FakeFileSystem::DoCreateDirectory(CFileObject* fo) {
    return Record("DoCreateDirectory", fo, std::string(), std::string());
}

NTSTATUS FakeFileSystem::DoDeleteFile(CFileObject* fo) {
    return Record("DoDeleteFile", fo, std::string(), std::string());
}

NTSTATUS FakeFileSystem::UndoCreate(CFileObject* fo) {
    return Record("UndoCreate", fo, std::string(), std::string());
}

NTSTATUS FakeFileSystem::DoUpdateFile(const std::string& localFileObject, CFileObject* fo) {
    return Record("DoUpdateFile", fo, std::string(), localFileObject);
}

NTSTATUS FakeFileSystem::DoRestoreFile(const std::string& localPath, CFileObject* fileObject) {
    return Record("DoRestoreFile", fileObject, std::string(), localPath);
}

NTSTATUS FakeFileSystem::DoRenameFile(CFileObject* fo, const std::string& newFileObjectName) {
    return Record("DoRenameFile", fo, std::string(), newFileObjectName);
}

NTSTATUS FakeFileSystem::IsDirectoryUpToDate(CFileSystemMap*, const std::string& folderPath,
                                             BOOL* upToDate) {
    Record("IsDirectoryUpToDate", nullptr, folderPath, std::string());
    // Offline forces TRUE whatever SetUpToDate said. For example, with SetUpToDate(false) and
    // SetOffline(TRUE) the answer is still TRUE.
    if (upToDate != nullptr) {
        *upToDate = (offline_ || upToDate_) ? TRUE : FALSE;
    }
    return STATUS_SUCCESS;
}

int FakeFileSystem::GetConnectionState() {
    return offline_ ? kConnectionStateDisconnected : kConnectionStateConnected;
}

BOOL FakeFileSystem::IsOffline() {
    return offline_ ? TRUE : FALSE;
}

void FakeFileSystem::SetOffline(BOOL offline) {
    // Both flags move together, so IsConnected follows SetOffline. SetConnected changes only
    // connected_ and leaves offline_ alone.
    offline_ = offline != FALSE;
    connected_ = offline == FALSE;
    Record("SetOffline", nullptr, std::string(), offline ? "1" : "0");
}

// Needs both flags. After SetConnected(false) with offline_ false, this answers FALSE while
// GetConnectionState still reports connected.
BOOL FakeFileSystem::IsConnected() {
    return connected_ && !offline_ ? TRUE : FALSE;
}

void FakeFileSystem::NotifyDisconnected() {
    Record("NotifyDisconnected", nullptr, std::string(), std::string());
}

NTSTATUS FakeFileSystem::CopyContentFromRemote(CFileObject* fo, const std::string& localFolder,
                                               CProgressDialog*) {
    return Record("CopyContentFromRemote", fo, std::string(), localFolder);
}

NTSTATUS FakeFileSystem::CopyContentToRemote(CFileObject* fileObject, const std::string& localPath,
                                             CProgressDialog*) {
    return Record("CopyContentToRemote", fileObject, std::string(), localPath);
}

BOOL FakeFileSystem::GetRemoteFileInfo(CFileObject* fileObject, CTime* remoteTime,
                                       DWORD* remoteSize) {
    Record("GetRemoteFileInfo", fileObject, std::string(), std::string());
    // Always reports a default CTime, size 0 and TRUE. A scripted result does not change this.
    if (remoteTime != nullptr) {
        *remoteTime = CTime();
    }
    if (remoteSize != nullptr) {
        *remoteSize = 0;
    }
    return TRUE;
}

void FakeFileSystem::RefreshLock() {
    Record("RefreshLock", nullptr, std::string(), std::string());
}

} // namespace kestrune::testing
