// Rename, move and restore on the phone.
#include "nokfs/CNokFileSystem.h"

namespace kestrune {

NTSTATUS CNokFileSystem::DoRestoreFile(const std::string&, CFileObject*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::DoRenameFile(CFileObject*, const std::string&) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::RenameFileFolder(const std::string&, const std::string&,
                                          const std::string&, const std::string&, BOOL) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::MoveFileFolder(const std::string&, const std::string&, const std::string&,
                                        const std::string&, BOOL, const std::string&) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::CopyRemoteTree(FSHANDLE, const std::string&, const std::string&,
                                        const std::string&, const std::string&, const std::string&,
                                        CProgressDialog*) {
    return STATUS_NOT_IMPLEMENTED;
}

} // namespace kestrune
