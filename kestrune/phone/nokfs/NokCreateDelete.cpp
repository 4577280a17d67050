// Create, open, update and delete on the phone.
#include "nokfs/CNokFileSystem.h"

namespace kestrune {

NTSTATUS CNokFileSystem::DoCreateFile(CFileObject*, const std::string&) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::DoOpenFile(CFileObject*, const std::string&) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::DoCreateDirectory(CFileObject*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::DoDeleteFile(CFileObject*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::DoUpdateFile(const std::string&, CFileObject*) {
    return STATUS_NOT_IMPLEMENTED;
}

std::uint32_t CNokFileSystem::CreateNewFolder(const std::string&, const std::string&) {
    return static_cast<std::uint32_t>(STATUS_NOT_IMPLEMENTED);
}

std::uint32_t CNokFileSystem::DeleteFileFolder(const std::string&, const std::string&, BOOL) {
    return static_cast<std::uint32_t>(STATUS_NOT_IMPLEMENTED);
}

std::uint32_t CNokFileSystem::DeleteRemoteTree(FSHANDLE, const std::string&, const std::string&) {
    return 0;
}

BOOL CNokFileSystem::CreateWriteFile(const std::string&, const std::string&, DWORD) {
    return FALSE;
}

} // namespace kestrune
