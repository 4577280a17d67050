#pragma once
// The file system of one phone, reached through the connectivity API. There
// is one object per phone serial number. The device layer creates it
// offline, switches it online when the phone is connected and offline when
// the phone goes away; the drive service works on it through IFileSystem.
//
// Paths inside the phone's file system begin with "\" and their first
// component is a local top folder named after a memory drive's cleaned label
// (\Memory card\Images); "\" alone is the phone's top folder on the drive.
// On the phone "\\" lists the memory drives, a drive root is "\\" and the
// drive's name ("\\E:"), and a phone folder is a drive root, "\" and its
// folders (\\E:\Images). The drive map turns the first form into the second.
//
// Every phone operation opens the phone's file system for itself and closes
// it before it returns, on every path (CNokFsSession); it keeps the tray's
// busy indication on while it works (CNokBusyScope), and takes the phone
// offline when the file system cannot be opened.
//
// Threads: the connected flag is atomic; the drive map and the lock root are
// published together as one immutable snapshot, replaced as a whole by each
// connect, so readers never see a half-built map. The object takes no other
// lock; the mirror tree is used under the engine lock.
//
// The operations are grouped by concern, one source file each:
//   CNokFileSystem.cpp   construction, state, connect and disconnect
//   NokDriveMap.cpp      drive map, path mapping
//   NokLock.cpp          the lock file on the phone
//   NokUpToDate.cpp      when a folder must be listed again
//   NokFileInfo.cpp      file information, record load and store, API errors
//   NokListing.cpp       folder listing and the sync decision
//   NokListingEntries.cpp what a listing enters in the folder's map
//   NokTransfer.cpp      content transfer
//   NokUpdate.cpp        uploads of drive files and the records after them
//   NokUploadAgain.cpp   uploads sent again: after a failure, on the
//                        phone's return, after a change while sending
//   NokSendDriveCopy.cpp the phone's side weighed before a drive copy
//                        takes the name there
//   NokSameContent.cpp   whether the phone's copy holds the drive's bytes
//   NokWaitingSearch.cpp what waits to go to the phone, found on the drive
//                        (CChangedFolderCommand: a folder changed there)
//   NokLeftovers.cpp     what broken-off copies left on the drive
//   NokFolderWork.cpp    one open file system and one pause per folder
//   NokCreateDelete.cpp  create and open on the phone
//   NokDelete.cpp        delete on the phone
//   NokRename.cpp        rename, move and restore on the phone
//   NokTreeCopy.cpp      a folder moved by copying its tree
//   NokMoveJournal.cpp   what such a move made, noted for after a crash
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/filefind/CTime.h"
#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/log/CAbstractObject.h"
#include "kestrune/phone/nokfs/NokDeferredUploads.h"
#include "kestrune/phone/nokfs/NokHelperThread.h"
#include "kestrune/phone/nokfs/NokKeptTables.h"
#include "kestrune/phone/nokfs/NokQuietListings.h"
#include "kestrune/phone/nokfs/NokRecordCache.h"
#include "kestrune/phone/nokfs/NokSentCopy.h"
#include "kestrune/phone/nokfs/NokUploadRetries.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaTypes.h"
#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileObject;
class CFileObjectsMap;
class CFileSystemMap;
class CNokFsSession;
class CProgressDialog;
class IConnectionDisplay;
class IDriveEngine;
class NokLocalScan;
struct NokLocalTables;
struct PhoneFileFacts;
struct NokTreeCopyMade;

// What a phone's file system knows of its memory drives, built at connect.
struct DriveMap {
    // "\" + the drive's folder name -> "\\" + the drive's name as the phone
    // reports it ("\Memory card" -> "\\E:"); keys compare case-sensitively.
    std::map<std::string, std::string> entries;
    // The phone drive that holds the lock file: "\\E:" when the phone lists
    // a drive named exactly "E:", else "\\C:"; empty before the first map.
    std::string lockRoot;
};
using DriveMapPtr = std::shared_ptr<const DriveMap>;

// The folder a memory drive gets on the drive: its label cleaned
// (RemoveInvalidNameChars); when nothing usable is left, the drive's name
// cleaned ("E:" gives "E"), so that no drive takes the key of the phone's
// top folder. Empty when neither gives a folder name.
std::string MakeDriveFolderName(const std::string& label, const std::string& driveName);

// FILETIME of the phone (UTC) to the seconds since 1970 that sync records
// use, by plain UTC arithmetic; a time before 1900 (a zero FILETIME among
// them) gives 0.
std::int64_t PhoneTimeToSeconds(const FILETIME& time);

// Sizes of the record parts the phone operations read and write.
constexpr std::size_t kSyncRecordBodySize = 160; // every field up to DriveName
constexpr std::size_t kSyncRecordHeadSize = 48;  // up to RemoteSize

// A save within this many seconds of the file's last upload waits, and goes
// up as one upload once the pause is over.
constexpr std::int64_t kRepeatUploadSeconds = 3;

// The name of the lock file and the folders it is written to.
constexpr const char* kLockFileName = "kestrune.lck";
constexpr const char* kLockFolder = ".kestrune";
constexpr const char* kLockFolderOnC = "data\\.kestrune";

// Starts the phone vendor's connection manager (ConnectionManager.h: the
// configured program, else "kestrune-phone list" from the program folder),
// without a window and without waiting for it. Always 1.
BOOL StartConnectionManager();

class CNokFileSystem : public IFileSystem, public CAbstractObject {
public:
    // Seconds since 1970, UTC.
    using Clock = std::function<std::int64_t()>;

    // owner: the phone's mirror tree (through it the driver link and the
    // tray's display are reached); api: the loaded connectivity API, which
    // must outlive the object. Starts offline with an empty drive map.
    CNokFileSystem(CFileSystemMap* owner, const std::string& name, DMHANDLE handle,
                   const std::string& serial, ConaApi* api);
    ~CNokFileSystem() override;
    CNokFileSystem(const CNokFileSystem&) = delete;
    CNokFileSystem& operator=(const CNokFileSystem&) = delete;

    const char* GetClassName() const override { return "CNokFileSystem"; }

    // --- IFileSystem: listing and sync decision (NokListing.cpp) ---
    BOOL CollectRemoteDirectory(CFileObject* folderFileObject, const std::string& folderPath,
                                CFileObjectsMap* fileObjectsMap, BOOL create) override;
    BOOL CollectRemoteFile(const std::string& path, CFileObject* fileObject) override;

    // --- IFileSystem: create, open (NokCreateDelete.cpp), delete (NokDelete.cpp) ---
    NTSTATUS DoCreateFile(CFileObject* folderFileObject, const std::string& fileName) override;
    NTSTATUS DoOpenFile(CFileObject* fo, const std::string& fileName) override;
    NTSTATUS DoCreateDirectory(CFileObject* fo) override;
    NTSTATUS DoDeleteFile(CFileObject* fo) override;
    NTSTATUS UndoCreate(CFileObject* fo) override;

    // --- IFileSystem: uploads of drive files (NokUpdate.cpp) ---
    NTSTATUS DoUpdateFile(const std::string& localFileObject, CFileObject* fo) override;
    NTSTATUS CopyContentToRemote(CFileObject* fileObject, const std::string& localPath,
                                 CProgressDialog* progress) override;

    // --- IFileSystem: rename, move, restore (NokRename.cpp) ---
    NTSTATUS DoRestoreFile(const std::string& localPath, CFileObject* fileObject) override;
    NTSTATUS DoRenameFile(CFileObject* fo, const std::string& newFileObjectName) override;

    // --- IFileSystem: freshness (NokUpToDate.cpp) ---
    NTSTATUS IsDirectoryUpToDate(CFileSystemMap* map, const std::string& folderPath,
                                 BOOL* upToDate) override;
    std::int64_t ListingStandsFor(CFileSystemMap* map, const std::string& folderPath) override;

    // --- IFileSystem: state (CNokFileSystem.cpp) ---
    int GetConnectionState() override;
    BOOL IsOffline() override;
    void SetOffline(BOOL offline) override;
    BOOL IsConnected() override;
    void NotifyDisconnected() override;
    const char* GetTypeName() override { return "CNokFileSystem"; }
    std::string* GetName() override { return &name_; }
    DWORD GetReservedFlagA() override { return flagA_; }
    DWORD GetReservedFlagB() override { return flagB_; }
    CFileSystemMap* GetFileSystemMap() override { return owner_; }
    BOOL IsMobileDevice() override { return TRUE; }
    BOOL OpenConnectionManager() override;

    // --- IFileSystem: content transfer (NokTransfer.cpp) ---
    NTSTATUS CopyContentFromRemote(CFileObject* fo, const std::string& localFolder,
                                   CProgressDialog* progress) override;
    NTSTATUS CopyContentFromRemoteWithRecord(CFileObject* fo, const std::string& localFolder,
                                             CProgressDialog* progress, const SyncRecord& record,
                                             bool* written) override;

    // --- IFileSystem: file information (NokFileInfo.cpp) ---
    BOOL GetRemoteFileInfo(CFileObject* fileObject, CTime* remoteTime, DWORD* remoteSize) override;

    // --- IFileSystem: lock file (NokLock.cpp) ---
    void RefreshLock() override;

    // --- IFileSystem: folder work (NokFolderWork.cpp) ---
    // From the first phone call of a folder's work on the calling thread to
    // its end, the phone's file system stays open for every operation of
    // that thread, and once a copy has paused the driver it stays paused;
    // both end with the work. Another thread's operations open the phone for
    // themselves as before.
    void BeginFolderWork() override;
    void EndFolderWork() override;

    // --- connection state and busy indication (CNokFileSystem.cpp) ---
    // Stores the flag. Connected: busy on. Not connected: the driver link's
    // status line of the phones still online, the balloon
    // "Disonnected to " + name, busy off.
    void SetConnected(BOOL connected);
    // Busy on, while connected.
    void BeginBusy();
    // Busy off, connected or not.
    void EndBusy();

    // --- drive map (NokDriveMap.cpp) ---
    // Lists the phone's memory drives into a new drive map and lock root,
    // publishes them, and writes the lock file. FALSE when not connected,
    // when the phone's file system cannot be opened or the drives cannot be
    // listed; the map in use then stays as it was.
    BOOL SetupDriveMap();
    // drivePath (a folder path inside the phone's file system) to the phone
    // folder: "\Memory card\Images" gives "\\E:\Images". "\" answers TRUE
    // and leaves remotePath unchanged. FALSE, remotePath unchanged, for a
    // path that does not begin with "\" or whose first component no memory
    // drive has: such a path is not on the phone, and callers must not
    // address the phone with it.
    BOOL MapToRemotePath(const std::string& drivePath, std::string& remotePath) const;
    // The drive map in use (never null).
    DriveMapPtr GetDriveMap() const;
    std::string GetLockRoot() const { return GetDriveMap()->lockRoot; }

    // --- folder work (NokFolderWork.cpp) ---
    // The file system held open for the calling thread's folder work, opened
    // on first use. FALSE when the thread does no folder work or the phone's
    // file system cannot be opened (the caller then opens it itself).
    BOOL GetHeldFs(FSHANDLE* handle) const;
    // After a failed phone call: the held file system is closed, so that the
    // next operation opens the phone again and learns whether it is still
    // there (and takes it offline when not).
    void DropHeldFs() const;
    // Pauses the driver for a copy. TRUE when the caller resumes it after
    // the copy; FALSE when the calling thread's folder work keeps it paused
    // (or there is no driver).
    BOOL PauseForCopy();

    // --- leftovers (NokLeftovers.cpp) ---
    // Removes from the phone's folder on the drive, and below it, the files
    // under temporary names that copies broken off by the end of an earlier
    // run left behind. Once in the object's life: before its first connect
    // or when it is restored from the drive at start.
    void RemoveTransferLeftovers();
    // The POSIX path of the phone's transfer folder (in its folder on the
    // drive, made when missing), where downloads are written until they
    // are complete; empty when it cannot be had.
    std::string TransferFolder();

    // --- freshness (NokUpToDate.cpp) ---
    // Whether seconds have passed since time; seconds <= 0 means the folder
    // refresh interval.
    BOOL IsIntervalElapsed(std::int64_t time, int seconds) const;
    // The seconds from now until that interval has passed (0 once it has).
    std::int64_t SecondsUntilElapsed(std::int64_t time, int seconds) const;
    // The seconds until folderPath must be listed again by the rule of
    // IsDirectoryUpToDate (0: now), for a connected phone. *disabled: the
    // folder's synchronisation is off, so it never is; the answer is then
    // the folder refresh interval.
    std::int64_t ListingDueIn(CFileSystemMap* map, const std::string& folderPath, bool* disabled);

    // --- file information and records (NokFileInfo.cpp) ---
    // The phone's record of fileObject (its time and size; the name stays
    // null). FALSE when the file is not on the phone, the phone's file
    // system cannot be opened or the phone does not know the file.
    BOOL GetFileInfo(CFileObject* fileObject, ConaFileInfo* info);
    // The first kSyncRecordBodySize bytes of the object's sync record into
    // *record (the rest of *record is zeroed). FALSE, *record untouched,
    // when the record cannot be read.
    BOOL LoadSyncRecord(CFileObject* object, SyncRecord* record);
    // Whether the phone's copy of fo changed since the two copies were last
    // the same (record knows it); its time and size then. Not when the phone
    // never had a copy the drive knows, nor when it has none now.
    bool PhoneCopyChanged(CFileObject* fo, const SyncRecord& record, CTime& phoneTime,
                          DWORD& phoneSize);
    // Writes the first kSyncRecordBodySize bytes of record followed by zeros
    // (a folder keeps its stored SyncOff). Whether the write succeeded.
    BOOL StoreSyncRecord(CFileObject* object, const SyncRecord& record);
    // The same as LoadSyncRecord for the first kSyncRecordHeadSize bytes.
    BOOL LoadSyncRecordHead(CFileObject* item, SyncRecord* record);
    // Logs a failed connectivity call: the result code and its text, and
    // the context naming the routine and the call.
    void LogApiError(const char* context, std::uint32_t result) const;

    // --- folder listing (NokListing.cpp) ---
    // Lists the phone folder of folderPath into folderMap (the folder's own
    // map), deciding each file's transfer, and enters what only the drive
    // holds. A listing that fails or breaks off changes nothing but the
    // entries listed so far, and the folder is not stamped as listed.
    void CollectFolderItems(CFileObject* folderObject, const std::string& folderPath,
                            CFileObjectsMap* folderMap);

    // --- content transfer (NokTransfer.cpp) ---
    // Downloads the file; with arrived, the copy takes its name carrying
    // that record and its time where it can (*written tells).
    NTSTATUS CopyFileFromRemote(const std::string& folderPath, const std::string& fileName,
                                const std::string& remoteFolderPath, CProgressDialog* progress,
                                const SyncRecord* arrived = nullptr, bool* written = nullptr);
    NTSTATUS FetchContent(CFileObject* fo, const std::string& localFolder,
                          CProgressDialog* progress, const SyncRecord* arrived, bool* written);
    // firstContent: the phone holds no content of the file that its record
    // knows (none reached it before, or its copy there is known to be empty
    // or gone), so at most the empty file its create made holds the name
    // there; the phone is then asked what holds the name before the new copy
    // takes it, instead of being tried first. A file of that name with
    // content found then was made on the phone meanwhile: with phoneOwn
    // given it is left as it is, described in *phoneOwn, and the result is
    // STATUS_DUPLICATE_NAME (nothing placed). STATUS_OBJECT_NAME_COLLISION:
    // the phone holds the name for another spelling of it, and its item is
    // left as it is. *sourceChanged (when given) tells whether the local
    // file changed while it was sent: what the phone got (if anything) is
    // then not the drive's content.
    NTSTATUS CopyFileToRemote(const std::string& localPath, const std::string& unused,
                              const std::string& phoneFolder, CProgressDialog* progress,
                              bool firstContent = false, bool* sourceChanged = nullptr,
                              PhoneFileFound* phoneOwn = nullptr);
    // Reads the phone's file phoneFolder\name (phoneFolder as
    // MapToRemotePath gives it) into a new file of the transfer folder,
    // whose POSIX path *copy receives; the caller removes it.
    NTSTATUS FetchForComparison(const std::string& phoneFolder, const std::string& name,
                                std::string* copy);

    // --- the drive's copy and the phone's (NokSendDriveCopy.cpp) ---
    // Sends the drive's copy of fo (at localPath, in phoneFolder) to the
    // phone, where it takes the file's name, unless the phone's side says
    // otherwise. record is what the file's record knows of the two copies:
    // a phone copy it knows that changed since, or a phone copy with content
    // where it knows none (made on the phone meanwhile; found right before
    // the new copy would take its name), is a change on both sides: the two
    // copies are weighed (WeighPhoneCopy) and nothing is sent.
    SentCopy SendDriveCopy(CFileObject* fo, const std::string& localPath,
                           const std::string& phoneFolder, const SyncRecord& record,
                           CProgressDialog* progress);
    // The phone holds phone under fo's name, a copy that record does not
    // know, beside the drive's copy at localPath that waits to go there.
    // Unless both hold one content (one size, times within the tolerance,
    // the same bytes), both are kept: the drive's copy outside
    // synchronisation with its edit kept, one "SYNC: Conflict:" line, the
    // phone's copy where it is. One content: the record says both are in
    // step, and nothing is sent. Settled either way, unless the phone's copy
    // could not be read to compare them: then the status is a failure, and
    // the upload waits as after any failure.
    SentCopy WeighPhoneCopy(CFileObject* fo, const std::string& localPath,
                            const std::string& phoneFolder, const SyncRecord& record,
                            const PhoneFileFound& phone);

    // --- the same content on both sides (NokSameContent.cpp) ---
    // Whether the phone's file phoneFolder\name holds the bytes of the
    // drive's file at localPath.
    ContentMatch ComparePhoneCopy(const std::string& phoneFolder, const std::string& name,
                                  const std::string& localPath);

    // --- phone routines of create (NokCreateDelete.cpp) and delete (NokDelete.cpp) ---
    // makeResult (when given) receives CONACreateFolder's failure, or
    // ECONA_CONNECTION_FAILED when the phone's file system did not open.
    std::uint32_t CreateNewFolder(const std::string& phoneFolder, const std::string& name,
                                  std::uint32_t* makeResult = nullptr);
    // Makes the folder of fo on the phone and queues its record (nothing
    // offline or at the top). With refuseTaken, a name the phone holds for
    // an item other than a folder of exactly that name (a case twin, or a
    // file) is refused with STATUS_OBJECT_NAME_COLLISION and a log line
    // naming both; without it the phone's answer is only logged.
    NTSTATUS MakePhoneFolder(CFileObject* fo, bool refuseTaken);
    // The folder of fo, just made on the phone and on the drive, is listed
    // as empty at listedAt (unless the tree holds a map of it already).
    void EnterListedEmptyFolder(CFileObject* fo, std::int64_t listedAt);
    std::uint32_t DeleteFileFolder(const std::string& phoneFolder, const std::string& name,
                                   BOOL isFolder);
    // Deletes the phone folder phoneFolder\name with everything below it
    // (NokTree.h: nothing when its listing breaks off); the result of the
    // folder's own delete.
    std::uint32_t DeleteRemoteTree(FSHANDLE handle, const std::string& phoneFolder,
                                   const std::string& name);
    // Removes the phone's file of fo in phoneFolder when it is empty (the
    // item a create made, whose content never arrived): true when removed.
    // With category, a log line under that word says so.
    bool RemoveEmptyPhoneFile(CFileObject* fo, const std::string& phoneFolder,
                              const char* category);
    // writeResult (when given) receives CONAWriteFile's failure.
    BOOL CreateWriteFile(const std::string& phoneFolder, const std::string& name, DWORD size,
                         std::uint32_t* writeResult = nullptr);

    // --- phone routines of rename and move (NokRename.cpp) ---
    NTSTATUS RenameFileFolder(const std::string& phoneFolder, const std::string& drivePart,
                              const std::string& oldName, const std::string& newName,
                              BOOL isFolder);
    NTSTATUS MoveFileFolder(const std::string& newPhoneFolder, const std::string& oldPhoneFolder,
                            const std::string& newName, const std::string& oldName, BOOL isFolder,
                            const std::string& drivePart);

    // --- a folder moved by copying its tree (NokTreeCopy.cpp) ---
    // Copies the phone folder oldParent\oldName to newParent\newName: the
    // whole tree is listed first, then copied, then what arrived is listed
    // and checked against it by names and sizes. The source is left as it
    // is. On failure (a listing that broke off, an item that did not
    // arrive, a cancel) the result says why and what the copy made is
    // removed again, unless made is given: it then holds what was made
    // (and what did not arrive), for the caller to take back.
    NTSTATUS CopyRemoteTree(FSHANDLE handle, const std::string& oldParent,
                            const std::string& newParent, const std::string& oldName,
                            const std::string& newName, const std::string& drivePart,
                            CProgressDialog* dialog, NokTreeCopyMade* made = nullptr);
    // Removes what a tree copy made; whether all of it went.
    bool UndoTreeCopy(FSHANDLE handle, const NokTreeCopyMade& made);
    // Moves (or renames) the phone folder by copying: the source is deleted
    // only once the copy arrived whole; otherwise the copy is removed, the
    // source stays whole, the log names the item that did not arrive, and
    // the result is the failure (STATUS_UNSUCCESSFUL, or STATUS_CANCELLED,
    // STATUS_NO_MEMORY, STATUS_OBJECT_NAME_INVALID). What the copy makes is
    // noted on the drive first (NokMoveJournal.h), so that a copy cut short
    // by the end of the process is removed at the next connect.
    NTSTATUS MoveTreeByCopy(FSHANDLE handle, const std::string& oldParent,
                            const std::string& newParent, const std::string& oldName,
                            const std::string& newName, const std::string& drivePart,
                            CProgressDialog* dialog);
    // Renames the phone folder to newName, the same name in other letter
    // case, by copying: the phone holds one name for both spellings, so the
    // tree goes to a name of its own first, then to newName; when that
    // second step fails it goes back to oldName. The result is
    // MoveTreeByCopy's.
    NTSTATUS RenameTreeCaseByCopy(FSHANDLE handle, const std::string& parent,
                                  const std::string& oldName, const std::string& newName,
                                  const std::string& drivePart, CProgressDialog* dialog);
    // A file renamed over newPath (a save by rename) whose phone copy changed
    // since no listing saw: both are kept (the drive's save outside
    // synchronisation, the phone's edit); STATUS_PENDING when the phone's
    // copy may be replaced as usual.
    NTSTATUS KeepBothIfReplacedChanged(CFileObject* fo, const std::string& phoneFolder,
                                       const std::string& newPath);

    // Renames fo, a file whose content never reached the phone and waits
    // to go there (head is its record), on the drive alone when the phone
    // holds no copy of it (its first upload failed and the empty file its
    // create made went): the waiting upload follows it. Saved over a file
    // the phone knows, it takes over that file's record with its edit
    // waiting, so that the upload replaces the phone's copy, or keeps both
    // when the phone changed it since. STATUS_PENDING when the phone holds
    // a copy (or cannot tell), or the drive holds a folder or an excluded
    // file under the new name: the rename goes to the phone as any other.
    NTSTATUS RenameUnsentFile(CFileObject* fo, const std::string& newPath, const SyncRecord& head);

    // A file renamed onto the name of an excluded drive file: the phone's
    // file of that name is left alone, the renamed file leaves the phone,
    // and its local copy takes over the excluded record kept (with the edit
    // marked), so that the name stays outside synchronisation.
    NTSTATUS ReplaceExcluded(CFileObject* fo, const std::string& phoneFolder,
                             const std::string& newName, const SyncRecord& kept);

    // Renames fo, which only the drive knows (it has no record), while the
    // phone is offline: on the drive only. Saved over a file the phone knows
    // (a save by rename) it takes over that file's record with the edit
    // marked; a folder the phone knows is not replaced (access denied).
    NTSTATUS RenameDriveItemOffline(CFileObject* fo, const std::string& newPath);

    // The local path (engine view) of path inside this phone's file system.
    std::string LocalPathOf(const std::string& path) const;

    // The uploads put off because their file went up moments ago, or until
    // the next try of a failed one.
    CNokDeferredUploads& DeferredUploads() { return deferred_; }
    // The files whose upload waits for its next try or for the phone.
    CNokUploadRetries& UploadRetries() { return retries_; }

    // --- uploads sent again (NokUploadAgain.cpp) ---
    // The upload of the file at path (inside the phone's file system) did
    // not arrive: it is tried again at the file's pace (CNokUploadRetries)
    // while the phone is there, and when the phone is back. Not after a
    // cancel: the user stopped it; its next write, a listing or Synchronize
    // sends it.
    void UploadFailed(const std::string& path, NTSTATUS status);
    // The file's edit was made while the phone was away: sent when it is
    // back.
    void UploadWaitsForPhone(const std::string& path);
    // The file's content arrived: its retries end.
    void UploadArrived(const std::string& path);
    // The file (at localPath) changed while it was sent: sent again after
    // the pause that follows an upload, with its new content.
    void SendAgainSoon(const std::string& path, const std::string& localPath);
    // The phone is back: every upload that waited for it, or for its next
    // try, is sent now (by the request thread, between requests).
    void ResumeWaitingUploads();

    // --- what waits, found on the drive (NokWaitingSearch.cpp) ---
    // The phone is there (the engine started, or the phone came back): its
    // folder on the drive is searched (on a thread of its own, off the
    // request thread) for what the phone has not got. Files whose records
    // say their content waits to go to the phone are sent as soon as the
    // request thread is free, at the pace of any upload sent again
    // (CNokUploadRetries): what only memory knew of waiting uploads dies
    // with the process, the records are what the drive holds. Folders
    // holding items made or edited on the drive while nothing took its
    // operations (no record, or a record in step with another time or size)
    // are synchronised as a listing synchronises them (CChangedFolderCommand),
    // each alone. A search asked for while one waits to start is that one.
    void FindWaitingUploads();
    // Waits until the searches asked for so far have ended (and queued what
    // they found).
    void WaitForWaitingSearch() { waitingSearchThread_.Drain(); }
    // Queues the upload of the file at path for due (seconds since 1970)
    // unless one waits for it already, which then is due at the later of
    // the two (sooner: the earlier).
    void DeferUpload(const std::string& path, std::int64_t due, bool sooner = false);

    // --- what the operations share ---
    ConaApi& Api() const { return *api_; }
    // The serial the phone's file system is opened with. A phone restored
    // from the drive knows the serial only as far as its folder's record
    // holds it; the device layer gives it the full one when it connects.
    std::string GetSerial() const;
    void SetSerial(const std::string& serial);
    DMHANDLE GetDeviceManagerHandle() const { return deviceManager_; }
    BOOL GetDnDConfirmation() const { return dndConfirmation_; }
    std::int32_t GetRootRefresh() const { return rootRefresh_; }
    std::int32_t GetFolderRefresh() const { return folderRefresh_; }
    BOOL IsExplorerOpened() const { return explorerOpened_.load() ? TRUE : FALSE; }
    // CONAOpenFS with the serial, media 1 and device id 0.
    std::uint32_t OpenFs(FSHANDLE* handle) const;
    // Whether session is open. When it is not, the failure is logged with
    // context and the phone goes offline: its file system is out of reach.
    bool CheckSession(const CNokFsSession& session, const char* context);
    // The engine and the tray's display, through the owner; null in a tree
    // without them.
    IDriveEngine* GetDriver() const;
    IConnectionDisplay* GetDisplay() const;
    // The current time in seconds since 1970 (the system clock unless
    // replaced).
    std::int64_t Now() const;
    void SetClock(Clock clock);

private:
    // What DoDeleteFile and DoRenameFile do on the phone (and offline).
    NTSTATUS DeleteItem(CFileObject* fo);
    NTSTATUS RenameItem(CFileObject* fo, const std::string& newPath);
    // Before the drive alone deletes or renames fo, whose record excludes
    // it: a failed first upload (head) may have left the empty file of its
    // create on the phone, which goes with it (category names the log
    // line); while the phone is away the item is kept (access denied).
    NTSTATUS LetExcludedItemGo(CFileObject* fo, const SyncRecord& head, const char* category);

    // --- the steps of a folder listing (NokListing.cpp) ---
    // Lists the phone folder phonePath: its folders, then its files (into
    // listed). When before is given and the phone listed exactly that,
    // *unchanged is set and nothing is entered; otherwise each entry is
    // matched with scan's local tables into folderMap. False when the file
    // system cannot be opened, the folder is missing or the listing fails or
    // breaks off.
    bool ListPhoneFolder(const std::string& phonePath, CFileObject* folderObject,
                         CFileObjectsMap* folderMap, NokLocalScan& scan,
                         const std::vector<NokPhoneEntry>* before,
                         std::vector<NokPhoneEntry>& listed, bool* unchanged);
    // The listing's folders and memory drives, then its files, as the phone
    // gives them; the result that ended them (ECONA_ALL_LISTED when all came).
    std::uint32_t ReadPhoneFolders(FINDHANDLE find, std::vector<NokPhoneEntry>& listed);
    std::uint32_t ReadPhoneFiles(FINDHANDLE find, std::vector<NokPhoneEntry>& listed);
    void EnterPhoneFolder(const ConaFolderInfo& info, const CFileObject& folderObject,
                          CFileObjectsMap* folderMap, NokLocalTables& local);
    // Enters a file of the listing with its transfer decided.
    void EnterPhoneFile(const ConaFileInfo& info, CFileObjectsMap* folderMap,
                        NokLocalTables& local);
    // Phone copies kept under an aside name by a replace that broke off:
    // the only copy of a file the drive shows goes back under its name;
    // one whose name the phone holds (or that neither side knows) goes.
    void SettleAsides(FSHANDLE handle, const std::string& phonePath, NokLocalTables& local);
    // Files the phone and the drive both hold without a record tying them
    // together, whose bytes decide (DecidePhoneFile's compare): one content
    // is recorded as in step, two are a conflict (EnterConflict); one whose
    // phone copy cannot be read is left for the next listing.
    void SettleComparedFiles(const std::string& phonePath, const NokLocalTables& local);
    // A file both sides changed (DecidePhoneFile's conflict): entered as
    // failed, the drive's copy kept and outside synchronisation.
    void EnterConflict(CFileObject* object, const ConaFileInfo& info, const PhoneFileFacts& facts,
                       const SyncRecord* localRecord);
    // Local items the phone did not list that are case twins of a name the
    // phone listed, or of another such item that goes first
    // (FindHeldCaseTwins): entered as failed and outside synchronisation,
    // never sent, with a log line naming both.
    void HoldCaseTwins(const std::string& localFolder, CFileObjectsMap* folderMap,
                       NokLocalTables& local);
    // Local items with a record that the phone did not list: files go to
    // the phone again, folders are made there again.
    void EnterUnlistedRecordedItems(CFileObjectsMap* folderMap, NokLocalTables& local);
    // Local items without a usable record that the phone did not list: new
    // folders are made on the phone, new files uploaded or, excluded, ignored.
    void EnterUnrecordedLocalItems(const std::string& localFolder, CFileObjectsMap* folderMap,
                                   NokLocalTables& local);
    // The folder's refresh time and record (unless folderObject is null)
    // say it was listed now.
    void StampFolderListed(CFileObject* folderObject, CFileObjectsMap* folderMap,
                           const std::string& folderPath, std::int64_t start);

    void PublishDriveMap(DriveMapPtr map);
    // Opens the phone's top folder for the user.
    void ExploreOwnFolder();
    // Writes the empty lock file into folder through an open file system.
    void WriteLockFile(FSHANDLE handle, const std::string& folder) const;

    DWORD flagA_ = 1;
    DWORD flagB_ = 1;
    CFileSystemMap* owner_;
    std::string name_;
    std::atomic<bool> connected_{false};
    BOOL dndConfirmation_ = 1;
    std::atomic<bool> explorerOpened_{false};
    std::atomic<bool> leftoversRemoved_{false};
    struct FolderWork {
        std::thread::id thread; // the thread doing folder work, if any
        int depth = 0;
        bool open = false;
        FSHANDLE handle = 0;
        bool paused = false;
    };
    mutable std::mutex workMutex_; // leaf
    mutable FolderWork work_;
    DMHANDLE deviceManager_;
    mutable std::mutex serialMutex_; // leaf
    std::string serial_;
    mutable std::mutex driveMapMutex_; // leaf; guards the pointer only
    DriveMapPtr driveMap_;
    std::int32_t rootRefresh_ = 60;
    std::int32_t folderRefresh_ = 20;
    ConaApi* api_;
    mutable std::mutex clockMutex_; // leaf
    Clock clock_;
    CNokDeferredUploads deferred_;
    CNokUploadRetries retries_;
    // The drive's side of folders and the records listings read, and the
    // thread that reads large folders beside the phone's listing (it goes
    // first: its work uses the others).
    NokKeptTables keptTables_;
    NokRecordCache recordCache_;
    // Folders whose last listing found nothing to do (cleared when the
    // phone goes).
    NokQuietListings quietListings_;
    NokHelperThread scanThread_;
    // The search for waiting uploads: asked for and not begun yet; asked to
    // stop (the object goes). Its thread goes first of all.
    std::atomic<bool> waitingSearchAsked_{false};
    std::atomic<bool> stopWaitingSearch_{false};
    NokHelperThread waitingSearchThread_;
};

// Busy indication for the time of one phone operation.
class CNokBusyScope {
public:
    explicit CNokBusyScope(CNokFileSystem& fs) : fs_(fs) { fs_.BeginBusy(); }
    ~CNokBusyScope() { fs_.EndBusy(); }
    CNokBusyScope(const CNokBusyScope&) = delete;
    CNokBusyScope& operator=(const CNokBusyScope&) = delete;

private:
    CNokFileSystem& fs_;
};

// The phone's file system, open for one operation and closed on every path
// out of it; during the calling thread's folder work, the work's one open
// file system, closed when the work ends.
class CNokFsSession {
public:
    // Opens the file system (or takes the folder work's); see IsOpen and
    // OpenResult.
    explicit CNokFsSession(const CNokFileSystem& fs);
    // Closes it when it is still open; a failure there is not reported.
    ~CNokFsSession();
    CNokFsSession(const CNokFsSession&) = delete;
    CNokFsSession& operator=(const CNokFsSession&) = delete;

    bool IsOpen() const { return open_; }
    std::uint32_t OpenResult() const { return openResult_; }
    FSHANDLE Handle() const { return handle_; }
    // Closes now and returns CONACloseFS's result; a failure is logged with
    // context when one is given. 0 when it was not open or is the folder
    // work's.
    std::uint32_t Close(const char* context = nullptr);

private:
    const CNokFileSystem& fs_;
    FSHANDLE handle_ = 0;
    std::uint32_t openResult_ = 0;
    bool open_ = false;
    bool held_ = false; // the folder work's, closed with the work
};

} // namespace kestrune
