#pragma once
// Folder synchronisation: brings one folder of a phone (and, when asked,
// everything below it) into step with its copy on the drive. For each folder
// the phone link lists the phone's folder into a fresh folder map and
// decides per file what to copy; this code then creates the missing local
// folders, copies every file that has a transfer decided, and writes the
// outcome into each item's sync record.
//
// An edit made on the drive is never lost here: whenever an upload does not
// reach the phone (failure, full phone, cancel, a folder stopped early) the
// record says that the drive's copy waits to go to the phone, with the
// status of the failure; the file stays included, so that it is sent again
// (by the device's own retries, at its next write and at the next listing)
// instead of the phone's older copy being fetched over it. A failed
// transfer never changes the times of a user's file.
//
// Every call runs under the engine lock (recursive): a refresh
// removes and rebuilds folder maps that the request thread and COM threads
// also read. Local I/O goes to the engine view of the drive.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileObject;
class CFileObjectsMap;
class CFileSystemMap;
class CProgressDialog;
class IDriveEngine;
class IFileSystem;

// A folder is worth a progress dialog above this many bytes to copy, or
// above kProgressEntryThreshold entries.
constexpr std::uint64_t kProgressByteThreshold = 326370;
constexpr std::size_t kProgressEntryThreshold = 10;

class CFolderSync {
public:
    // Reads the SyncMode setting: 0 synchronises every file, anything else
    // only files that already have a local copy.
    using SyncModeSource = std::function<DWORD()>;

    explicit CFolderSync(IDriveEngine& driver);

    // Replaces where SyncMode comes from (tests); empty: the settings store.
    static void SetSyncModeSource(SyncModeSource source);

    // Refreshes the folder path (inside the phone, "\" for its top folder)
    // whose path below the drive root is drivePath; with recurse every
    // sub-folder too. An excluded folder (not "\") and everything below it is
    // left alone; a cancelled progress dialog stops at the next check.
    // An exception ends this folder's refresh; it is logged.
    void RefreshFolder(CFileSystemMap* map, const std::string& path, const std::string& drivePath,
                       BOOL recurse, CProgressDialog* dialog);

    // Carries out the decisions of a freshly listed folder map. TRUE.
    BOOL SyncFolderContent(const std::string& drivePath, CFileObjectsMap* folderMap);

    // Copies one file as its sync action says and writes its record. The
    // copy's status, except a full phone or a cancel on upload, which answer
    // 0 so that the rest of the folder goes on.
    NTSTATUS SyncFile(const std::string& localPath, IFileSystem* fs, CFileObject* object,
                      CProgressDialog* dialog);

    // Makes sure the local folder of a folder entry exists, with its record.
    BOOL EnsureLocalFolder(const std::string& localPath, CFileObject* folder);

private:
    // Marks a transfer that did not happen: an upload leaves the edit
    // waiting to go to the phone; anything else marks the object failed
    // (MarkSyncFailed).
    void MarkFailed(CFileObject* object, NTSTATUS status);
    void SetFailedCopyTime(const std::string& localPath);

    IDriveEngine& driver_;
};

// The SyncMode in force (from the settings store, or the source set with
// CFolderSync::SetSyncModeSource): 0 synchronises every file. Within a
// folder's refresh, the mode it read at its start.
DWORD CurrentSyncMode();

} // namespace kestrune
