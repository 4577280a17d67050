// Content transfer between the drive and the phone.
#include "nokfs/CNokFileSystem.h"

namespace kestrune {

NTSTATUS CNokFileSystem::CopyContentFromRemote(CFileObject*, const std::string&, CProgressDialog*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::CopyContentToRemote(CFileObject*, const std::string&, CProgressDialog*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::CopyFileFromRemote(const std::string&, const std::string&,
                                            const std::string&, CProgressDialog*) {
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS CNokFileSystem::CopyFileToRemote(const std::string&, const std::string&,
                                          const std::string&, CProgressDialog*) {
    return STATUS_NOT_IMPLEMENTED;
}

} // namespace kestrune
