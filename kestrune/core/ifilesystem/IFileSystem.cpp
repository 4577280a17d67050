/*
 * Supplies the default bodies of IFileSystem's non-pure operations, so an implementation overrides
 * only what its device supports. The defaults fall into three groups. Creating files, opening,
 * updating, restoring and undoing a create report success and do nothing. Creating folders,
 * deleting and renaming report STATUS_ACCESS_DENIED. The queries answer no: FALSE, 0, or not up to
 * date. CopyContentFromRemoteWithRecord falls back on the pure CopyContentFromRemote.
 */
#include "kestrune/core/ifilesystem/IFileSystem.h"

namespace kestrune {

BOOL IFileSystem::CollectRemoteDirectory(CFileObject*, const std::string&, CFileObjectsMap*, BOOL) {
    return TRUE;
}

BOOL IFileSystem::CollectRemoteFile(const std::string&, CFileObject*) {
    return TRUE;
}

NTSTATUS IFileSystem::DoCreateFile(CFileObject*, const std::string&) {
    return STATUS_SUCCESS;
}

NTSTATUS IFileSystem::DoOpenFile(CFileObject*, const std::string&) {
    return STATUS_SUCCESS;
}

NTSTATUS IFileSystem::DoCreateDirectory(CFileObject*) {
    return STATUS_ACCESS_DENIED;
}

NTSTATUS IFileSystem::DoDeleteFile(CFileObject*) {
    return STATUS_ACCESS_DENIED;
}

NTSTATUS IFileSystem::UndoCreate(CFileObject*) {
    return STATUS_SUCCESS;
}

NTSTATUS IFileSystem::DoUpdateFile(const std::string&, CFileObject*) {
    return STATUS_SUCCESS;
}

NTSTATUS IFileSystem::DoRestoreFile(const std::string&, CFileObject*) {
    return STATUS_SUCCESS;
}

NTSTATUS IFileSystem::DoRenameFile(CFileObject*, const std::string&) {
    return STATUS_ACCESS_DENIED;
}

// A null upToDate is tolerated. Otherwise FALSE makes the caller relist every folder, which
// matches the 0 that ListingStandsFor answers.
NTSTATUS IFileSystem::IsDirectoryUpToDate(CFileSystemMap*, const std::string&, BOOL* upToDate) {
    if (upToDate != nullptr) {
        *upToDate = FALSE;
    }
    return STATUS_SUCCESS;
}

std::int64_t IFileSystem::ListingStandsFor(CFileSystemMap*, const std::string&) {
    return 0;
}

BOOL IFileSystem::IsConnected() {
    return FALSE;
}

// written is dereferenced without a check, so callers must pass a valid pointer. It is cleared
// before the download, so even a successful copy reports the record as not written.
NTSTATUS IFileSystem::CopyContentFromRemoteWithRecord(CFileObject* fo,
                                                      const std::string& localFolder,
                                                      CProgressDialog* progress, const SyncRecord&,
                                                      bool* written) {
    *written = false;
    return CopyContentFromRemote(fo, localFolder, progress);
}

DWORD IFileSystem::GetReservedFlagA() {
    return 1;
}

DWORD IFileSystem::GetReservedFlagB() {
    return 1;
}

BOOL IFileSystem::IsMobileDevice() {
    return FALSE;
}

BOOL IFileSystem::OpenConnectionManager() {
    return FALSE;
}

void IFileSystem::RefreshLock() {}

void IFileSystem::BeginFolderWork() {}

void IFileSystem::EndFolderWork() {}

} // namespace kestrune
