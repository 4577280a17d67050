#pragma once
// The file system of one device, as the drive service works on it. The core
// never talks to a phone directly: it answers the driver's requests, lists
// folders, copies contents and rewrites lock files through these operations
// on the file system that owns the path in question.
//
// Paths are paths inside the device's file system as the mirror tree keeps
// them: they begin with "\" and "\" alone is the device's top folder. Local
// paths are full Windows-form paths on the drive (X:\My Phone\C:\a.jpg).
//
// Results: the file operations return an NTSTATUS. Callers treat a negative
// status as failure and anything else as success:
//   STATUS_SUCCESS              done (also: nothing to do, or the entry is
//                               excluded from synchronisation)
//   STATUS_ACCESS_DENIED        the device is offline, or the operation is
//                               not allowed on this entry
//   STATUS_OBJECT_NAME_INVALID  the device refused to create the entry
//   STATUS_NO_MEMORY            the phone's memory is full
//   STATUS_CANCELLED            the user cancelled the transfer; a copy that
//                               did nothing because a transfer had been
//                               cancelled returns this too, never a success
//                               value (the caller would record the file as
//                               copied and the change would never be sent)
//   STATUS_UNSUCCESSFUL         any other failure, including an exception
//                               caught inside the operation
// Rename, move and restore also use STATUS_OBJECT_NAME_COLLISION,
// STATUS_DIRECTORY_NOT_EMPTY and STATUS_NOT_SAME_DEVICE. The queries return
// BOOL; IsDirectoryUpToDate returns 0 and its answer through upToDate.
//
// Implementations catch every exception inside their file operations; none
// crosses the interface from them. The interface takes no lock: the
// operations are reached from several threads at once, and how an
// implementation serialises its state and device access is its own choice.
#include <cstdint>
#include <string>

#include "common/filefind/CTime.h"
#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileObject;
class CFileObjectsMap;
class CFileSystemMap;
class CProgressDialog;
struct SyncRecord;

// What GetConnectionState answers.
// What the log says when an operation finds no phone connected (also when
// the drive refused one while no phone was served).
constexpr const char* kOfflineText =
    "Access is denied: No phone connected, work in offline mode to succeed with your operation.";

constexpr int kConnectionStateConnected = 0;
constexpr int kConnectionStateDisconnected = 2;

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    // Lists the folder on the device into fileObjectsMap, the new and empty
    // map registered for folderPath itself, and decides every entry's
    // transfer. The base lists nothing and answers TRUE.
    virtual BOOL CollectRemoteDirectory(CFileObject* folderFileObject,
                                        const std::string& folderPath,
                                        CFileObjectsMap* fileObjectsMap, BOOL create);
    // Called after the mirror tree created a file object. Base: TRUE.
    virtual BOOL CollectRemoteFile(const std::string& path, CFileObject* fileObject);

    // Creates fileName in the folder of folderFileObject. Base: success.
    virtual NTSTATUS DoCreateFile(CFileObject* folderFileObject, const std::string& fileName);
    // Runs before the drive opens an existing file. Base: success.
    virtual NTSTATUS DoOpenFile(CFileObject* fo, const std::string& fileName);
    // Base: STATUS_ACCESS_DENIED.
    virtual NTSTATUS DoCreateDirectory(CFileObject* fo);
    // Deletes the file or folder. Base: STATUS_ACCESS_DENIED.
    virtual NTSTATUS DoDeleteFile(CFileObject* fo);
    // Takes back a DoCreateFile or DoCreateDirectory whose item the drive
    // could not make after all: the device's new item goes again while it
    // is still as the create made it (an empty file, an empty folder);
    // otherwise it stays and comes to the drive with the next listing.
    // Base: success (a base create makes nothing).
    virtual NTSTATUS UndoCreate(CFileObject* fo);
    // Sends the changed content of the local file. Base: success.
    virtual NTSTATUS DoUpdateFile(const std::string& localFileObject, CFileObject* fo);
    // Re-creates an entry moved back from the drive's recycle folder.
    // Base: success.
    virtual NTSTATUS DoRestoreFile(const std::string& localPath, CFileObject* fileObject);
    // Renames or moves to newFileObjectName, a path inside this file system.
    // Base: STATUS_ACCESS_DENIED.
    virtual NTSTATUS DoRenameFile(CFileObject* fo, const std::string& newFileObjectName);
    // Answers through upToDate whether folderPath needs no new listing;
    // returns 0. Base: always needs one.
    virtual NTSTATUS IsDirectoryUpToDate(CFileSystemMap* map, const std::string& folderPath,
                                         BOOL* upToDate);
    // For how many more seconds the present listing of folderPath stands:
    // IsDirectoryUpToDate answers it up to date until then (0 when it needs
    // a listing now, or the device is offline and no listing is vouched
    // for). Base: 0.
    virtual std::int64_t ListingStandsFor(CFileSystemMap* map, const std::string& folderPath);

    // kConnectionStateConnected or kConnectionStateDisconnected.
    virtual int GetConnectionState() = 0;
    virtual BOOL IsOffline() = 0;
    // Goes offline, or connects.
    virtual void SetOffline(BOOL offline) = 0;
    // Base: FALSE.
    virtual BOOL IsConnected();
    // Reports that the device is gone (status text and balloon).
    virtual void NotifyDisconnected() = 0;
    // The implementation's class name, the same as its GetClassName.
    virtual const char* GetTypeName() = 0;
    // The display name, which is also the name of the device's top folder
    // on the drive. The string belongs to the file system; when its folder
    // name is taken, the root-folder table gives it the numbered name it
    // made through this pointer, so the device is served under its own
    // folder.
    virtual std::string* GetName() = 0;
    // Base: 1.
    virtual DWORD GetReservedFlagA();

    // Downloads the file into localFolder.
    virtual NTSTATUS CopyContentFromRemote(CFileObject* fo, const std::string& localFolder,
                                           CProgressDialog* progress) = 0;
    // The same, for a file system that can put record (and its ModifiedTime
    // as the file's time) on the complete copy before it takes its name:
    // *written tells whether the copy arrived carrying both. Base: the
    // download alone, *written false.
    virtual NTSTATUS CopyContentFromRemoteWithRecord(CFileObject* fo,
                                                     const std::string& localFolder,
                                                     CProgressDialog* progress,
                                                     const SyncRecord& record, bool* written);
    // Uploads the file; localPath is not read. Returns STATUS_CANCELLED
    // whenever a cancel kept the content from being sent, and STATUS_PENDING
    // when the device wrote the file's record itself: the upload did not
    // settle the file (its content changed while it was sent; the record
    // says it waits to go up and the device sends it again itself), or the
    // device holds a copy of its own under the name (the record says
    // whether the two are kept apart or are in step). The caller then
    // leaves the record alone.
    virtual NTSTATUS CopyContentToRemote(CFileObject* fileObject, const std::string& localPath,
                                         CProgressDialog* progress) = 0;
    // The device's time and size of the file.
    virtual BOOL GetRemoteFileInfo(CFileObject* fileObject, CTime* remoteTime,
                                   DWORD* remoteSize) = 0;
    // Base: 1.
    virtual DWORD GetReservedFlagB();
    // The mirror tree of this device.
    virtual CFileSystemMap* GetFileSystemMap() = 0;
    // Base: FALSE.
    virtual BOOL IsMobileDevice();
    // Starts the vendor's connection manager. Base: FALSE.
    virtual BOOL OpenConnectionManager();
    // Rewrites the lock file on the device. Base: nothing.
    virtual void RefreshLock();

    // A folder synchronisation on the calling thread is about to list one
    // folder and carry out its transfers (Begin), or is through with them
    // (End): in between the device may keep its connection open and the
    // driver paused across the copies instead of once per copy. Calls nest
    // and pair up. Base: nothing.
    virtual void BeginFolderWork();
    virtual void EndFolderWork();
};

// BeginFolderWork and EndFolderWork for the time of one folder's work.
class CFolderWorkScope {
public:
    explicit CFolderWorkScope(IFileSystem* fs) : fs_(fs) {
        if (fs_ != nullptr) {
            fs_->BeginFolderWork();
        }
    }
    ~CFolderWorkScope() {
        if (fs_ != nullptr) {
            fs_->EndFolderWork();
        }
    }
    CFolderWorkScope(const CFolderWorkScope&) = delete;
    CFolderWorkScope& operator=(const CFolderWorkScope&) = delete;

private:
    IFileSystem* fs_;
};

} // namespace kestrune
