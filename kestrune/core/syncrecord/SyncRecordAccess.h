#pragma once
// The engine's access to the sync record of an item on the drive. Paths are
// local paths in Windows form (X:\P\C:\a.jpg, engine view) or POSIX paths;
// the record is the "user.kestrune.sync" extended attribute, stored without
// its trailing zeros. Each call works on the item on its own; two parties
// writing the same item are not serialised: the last write wins.
#include "common/syncrecord/SyncRecord.h"
#include "platform/ntfile/NtFile.h"
#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

#include <string>

namespace kestrune {

class CFileObject;

// Reads the record of the item, opened as a folder or as a file. TRUE when
// it was read and is not all zeros; on FALSE the record is all zeros.
BOOL ReadSyncRecord(const std::string& path, SyncRecord* record, BOOL isFolder);

// Reads the record of an item found by a folder listing, its kind known from
// the listing: posixPath is the item's path in the engine view, read with one
// call. TRUE when it was read and is not all zeros; on FALSE the record is all
// zeros.
BOOL ReadListedSyncRecord(const std::string& posixPath, SyncRecord* record);
// The same for the entry of the folder open as folderFd (folderPath its path
// in the engine view), looked up from the folder.
BOOL ReadListedSyncRecord(int folderFd, const std::string& folderPath, const std::string& entry,
                          SyncRecord* record);
// The same in two steps: the value stored for the entry's record (empty
// when it has none), false when it could not be read; and the record a
// stored value holds (TRUE when it decodes and is not all zeros).
bool ReadListedSyncRecordValue(int folderFd, const std::string& folderPath,
                               const std::string& entry, std::string* value);
BOOL DecodeListedSyncRecord(const std::string& value, SyncRecord* record);

// Stores the record. A folder keeps the exclusion it has: with keepSyncOff
// the stored SyncOff is written in place of the given one, and a folder that
// has no stored record yet is always written as included (SyncOff 0); the
// record passed is changed to what was written. A file's SyncOff is written
// as given, and the file carries kestrunefsd's no-offline mark exactly while
// its record says its content is missing (IsContentMissing). Returns whether
// the write succeeded.
BOOL WriteSyncRecord(const std::string& path, SyncRecord* record, BOOL isFolder, BOOL keepSyncOff);

// WriteSyncRecord on a file the engine just made and alone knows the name
// of, which carries no record and no mark yet: the record and the marks it
// asks for are written, nothing is read or removed first.
BOOL WriteNewFileSyncRecord(const std::string& path, const SyncRecord& record);

// The identity of the item at path, when it is one of the kind asked for.
BOOL QueryItemIdentity(const std::string& path, BOOL isFolder, ntfile::FileIdentity& identity);

// WriteSyncRecord on the item whose identity is given and on no other:
// STATUS_OBJECT_NAME_NOT_FOUND when the item at path is another one (or
// none), checked on the item as it is written; else the write's status.
NTSTATUS WriteSyncRecordOnItem(const std::string& path, SyncRecord* record, BOOL isFolder,
                               BOOL keepSyncOff, const ntfile::FileIdentity& item);

// Creates the folder together with its record; an existing folder is left as
// it is (its record unchanged) and counts as success.
BOOL CreateFolderWithRecord(const std::string& path, const SyncRecord& record);

// The full local path of a mirror-tree object: the drive root of the driver
// link followed by the object's drive path. Empty when the object belongs to
// no tree, file system or driver link.
std::string GetObjectLocalPath(const CFileObject* object);

// The same operations on a mirror-tree object's local copy, by its kind.
BOOL ReadObjectSyncRecord(CFileObject* object, SyncRecord* record);
BOOL WriteObjectSyncRecord(CFileObject* object, SyncRecord* record); // keepSyncOff set
// Writes the object's own record copy; FALSE when it has none.
BOOL SaveObjectSyncRecord(CFileObject* object);

// After a failed or refused transfer other than an upload (a download, a
// copy the folder's work did not get to): the object is marked failed. A
// local copy with content is the user's and stays as it is, times and
// inclusion too; only its stored record changes: the status of the failure,
// no transfer pending, so that the next listing decides again. A missing
// local copy is made as an empty placeholder (time 0) and an empty one is
// taken as such: its record is written with ModifiedTime 0, SyncOff 1,
// SyncTarget None and the status; a phone file that was to be downloaded
// keeps the download as its SyncTarget (IsContentMissing), to be fetched
// when opened or listed. Nothing when the object has no record copy or the
// copy cannot be made.
void MarkSyncFailed(CFileObject* object, NTSTATUS status);

// After an upload that did not arrive: the object's record copy says the
// drive's copy waits to go to the phone (MarkUploadWaiting) with the status
// of the failure, and is written with the marks that follow from it. The
// file stays included (it is not marked failed), its content and times are
// left as they are, and its sync action is cleared. FALSE when the object
// has no record copy or the write failed.
BOOL MarkUploadFailed(CFileObject* object, NTSTATUS status);

// Switches synchronisation off (or on) for a folder, its own record
// included, and everything below it. Items without a record are skipped; a
// phone's root folder (kind RootFolder) is left alone with everything below
// it; symbolic links are never followed. Always TRUE.
BOOL SetTreeSyncOff(const std::string& folder, BOOL off);

// The same for one file: nothing without a record; SyncTarget becomes None;
// when switching off, the file's times are set to the record's
// ModifiedTime. Always TRUE.
BOOL SetSyncOff(const std::string& file, BOOL off);

} // namespace kestrune
