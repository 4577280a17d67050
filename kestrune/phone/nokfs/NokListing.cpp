// Folder listing and the per-file sync decision.
#include "nokfs/CNokFileSystem.h"

namespace kestrune {

BOOL CNokFileSystem::CollectRemoteDirectory(CFileObject*, const std::string&, CFileObjectsMap*,
                                            BOOL) {
    return FALSE;
}

void CNokFileSystem::CollectFolderItems(CFileObject*, const std::string&, CFileObjectsMap*) {}

} // namespace kestrune
