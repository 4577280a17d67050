/*
 * Builds a mirror-tree object's paths from its parent folder map. The tree path joins the map's
 * path and the name, the drive path puts the file system's display name before that, and the local
 * path puts the driver link's root before the drive path. A missing parent, tree, file system or
 * driver gives an empty path. The local checks run an exact file search on the local path.
 */
#include "kestrune/core/mirror/CFileObject.h"

#include "common/filefind/CFileFind.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"
#include "kestrune/core/mirror/CFileSystemMap.h"

namespace kestrune {

CFileObject::CFileObject(const std::string& name, ObjectKind kind, CFileObjectsMap* parent)
    : name_(name), kind_(kind) {
    if (parent != nullptr) {
        // Adopt stores the object and sets its parent and name, so the caller must not delete it
        // afterwards.
        parent->Adopt(name, this);
    }
}

CFileObject::CFileObject(const std::string& name, ObjectKind kind, CFileObjectsMap* parent,
                         std::uint64_t size)
    : CFileObject(name, kind, parent) {
    size_ = size;
}

CFileSystemMap* CFileObject::GetFileSystemMap() const {
    return parent_ != nullptr ? parent_->GetFileSystemMap() : nullptr;
}

std::string CFileObject::GetPath() const {
    // For the root object, map path "\" joined with an empty name gives "\". Parent "\C:" and name
    // "a.txt" give "\C:\a.txt".
    return parent_ != nullptr ? JoinTreePath(parent_->GetPath(), name_) : std::string();
}

std::string CFileObject::GetRemotePath() const {
    return parent_ != nullptr ? JoinTreePath(parent_->GetRemotePath(), name_) : std::string();
}

std::string CFileObject::GetDrivePath() const {
    CFileSystemMap* tree = GetFileSystemMap();
    IFileSystem* fs = tree != nullptr ? tree->GetFileSystem() : nullptr;
    if (fs == nullptr) {
        return std::string();
    }
    const std::string* name = fs->GetName();
    // Display name "My Phone" and path "\C:\a.txt" give "\My Phone\C:\a.txt". A null name leaves
    // only "\" before the path.
    return "\\" + (name != nullptr ? *name : std::string()) + GetPath();
}

std::string CFileObject::GetLocalPath() const {
    CFileSystemMap* tree = GetFileSystemMap();
    IDriveEngine* driver = tree != nullptr ? tree->GetDriver() : nullptr;
    const std::string drivePath = GetDrivePath();
    if (driver == nullptr || drivePath.empty()) {
        return std::string();
    }
    return driver->GetDriverLink().GetRootPath() + drivePath;
}

BOOL CFileObject::LocalExists() const {
    const std::string local = GetLocalPath();
    CFileFind find;
    return !local.empty() && find.FindExact(local.c_str()) ? TRUE : FALSE;
}

CTime CFileObject::GetLocalLastWriteTime() const {
    const std::string local = GetLocalPath();
    CFileFind find;
    if (local.empty() || !find.FindExact(local.c_str())) {
        return CTime();
    }
    find.FindNextFile();
    CTime t;
    return find.GetLastWriteTime(t) ? t : CTime();
}

CFileObject* CFileObject::GetParentFolderObject() const {
    CFileSystemMap* tree = GetFileSystemMap();
    if (tree == nullptr) {
        return nullptr;
    }
    // For a song in map "\C:\Music", this asks for "\C:\Music", which is object "Music" of map
    // "\C:". GetFolderObject makes that object, and a map for its folder, when either is missing.
    return tree->GetFolderObject(parent_->GetRemotePath());
}

} // namespace kestrune
