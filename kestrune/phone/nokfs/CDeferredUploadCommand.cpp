#include "kestrune/phone/nokfs/CDeferredUploadCommand.h"

#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"

namespace kestrune {

CDeferredUploadCommand::CDeferredUploadCommand(CNokFileSystem& fs, const std::string& path,
                                               const std::string& localPath, std::int64_t due)
    : fs_(fs), path_(path), localPath_(localPath), due_(due) {}

BOOL CDeferredUploadCommand::Execute() {
    if (fs_.Now() < due_) {
        return FALSE;
    }
    CFileSystemMap* tree = fs_.GetFileSystemMap();
    std::string folder, name;
    if (tree == nullptr || !SplitTreePath(path_, folder, name)) {
        return TRUE;
    }
    CFileObjectsMap* map = tree->FindFolderMap(folder);
    CFileObject* file = map != nullptr ? map->FindObject(name) : nullptr;
    // Gone from the tree (listed again, deleted): the record's LocalChanged
    // has the next listing send it.
    if (file != nullptr) {
        fs_.DoUpdateFile(localPath_, file);
    }
    return TRUE;
}

} // namespace kestrune
