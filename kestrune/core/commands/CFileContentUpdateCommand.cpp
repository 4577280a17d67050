/*
 * Looks the file up in fs's mirror tree only when run, not when queued, so a file that left the
 * tree meanwhile is skipped; it uploads from the object's own local path.
 */
#include "kestrune/core/commands/CFileContentUpdateCommand.h"

#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileSystemMap.h"

namespace kestrune {

CFileContentUpdateCommand::CFileContentUpdateCommand(const std::string& path, IFileSystem* fs)
    : path_(path), fileSystem_(fs) {}

BOOL CFileContentUpdateCommand::Execute() {
    // Without a file system there is nothing to upload, yet the command still counts as done.
    if (fileSystem_ == nullptr) {
        return TRUE;
    }
    CFileSystemMap* map = fileSystem_->GetFileSystemMap();
    CFileObject* object = map != nullptr ? map->GetObject(path_) : nullptr;
    if (object != nullptr) {
        fileSystem_->DoUpdateFile(object->GetLocalPath(), object);
    }
    return TRUE;
}

} // namespace kestrune
