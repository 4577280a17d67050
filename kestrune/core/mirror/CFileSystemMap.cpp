#include "kestrune/core/mirror/CFileSystemMap.h"

#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileObjectsMap.h"

namespace kestrune {

bool SplitTreePath(const std::string& path, std::string& folder, std::string& name) {
    if (path.empty() || path[0] != '\\') {
        return false;
    }
    const std::size_t last = path.rfind('\\');
    if (last == 0) {
        folder.assign(1, '\\');
        name = path.substr(1);
    } else {
        folder = path.substr(0, last);
        name = path.substr(last + 1);
    }
    return true;
}

std::string JoinTreePath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') {
        return folder + name;
    }
    return folder + "\\" + name;
}

CFileSystemMap::CFileSystemMap(const std::string& identifier, IDriveEngine* driver)
    : rootMap_(std::make_unique<CFileObjectsMap>(this)), identifier_(identifier), driver_(driver) {
    rootMap_->SetPath("\\");
    rootObject_ = new CFileObject(std::string(), ObjectKind::Folder, rootMap_.get());
}

CFileSystemMap::~CFileSystemMap() {
    Folders folders;
    folders.swap(folders_);
    folderPaths_.clear();
    folders.clear();
    rootObject_ = nullptr;
    rootMap_.reset(); // destroys the root object with it
}

CFileObjectsMap* CFileSystemMap::AddFolderMap(const std::string& path,
                                              std::unique_ptr<CFileObjectsMap> map) {
    CFileObjectsMap* raw = map.get();
    auto it = folders_.find(path);
    if (it == folders_.end()) {
        folders_.emplace(path, std::move(map));
        folderPaths_.insert(path);
    } else if (it->second.get() != raw) {
        // Swap in the new map before the old one goes, so that nothing the
        // old entries' destructors reach sees a destroyed map.
        std::unique_ptr<CFileObjectsMap> old = std::move(it->second);
        it->second = std::move(map);
        old.reset();
    } else {
        map.release(); // already registered: the table owns it
    }
    return raw;
}

void CFileSystemMap::RemoveFolderMap(const std::string& path) {
    auto it = folders_.find(path);
    if (it == folders_.end()) {
        return;
    }
    std::unique_ptr<CFileObjectsMap> old = std::move(it->second);
    folders_.erase(it);
    folderPaths_.erase(path);
    old.reset();
}

std::unique_ptr<CFileObjectsMap> CFileSystemMap::TakeFolderMap(const std::string& path) {
    auto it = folders_.find(path);
    if (it == folders_.end()) {
        return nullptr;
    }
    std::unique_ptr<CFileObjectsMap> taken = std::move(it->second);
    folders_.erase(it);
    folderPaths_.erase(path);
    return taken;
}

std::vector<std::string> CFileSystemMap::FolderMapsFrom(const std::string& path) const {
    std::vector<std::string> found;
    if (folderPaths_.count(path) != 0) {
        found.push_back(path);
    }
    // Below "\" lies every other map; below "\a" those that begin "\a\"
    // (not "\a b", which sorts between the two).
    const std::string below = path == "\\" ? path : path + "\\";
    for (auto it = folderPaths_.lower_bound(below);
         it != folderPaths_.end() && it->compare(0, below.size(), below) == 0; ++it) {
        if (*it != path) {
            found.push_back(*it);
        }
    }
    return found;
}

CFileObjectsMap* CFileSystemMap::FindFolderMap(const std::string& path) const {
    auto it = folders_.find(path);
    return it != folders_.end() ? it->second.get() : nullptr;
}

CFileObject* CFileSystemMap::GetObject(const std::string& path, GetObjectOptions options) {
    std::string folder;
    std::string name;
    if (!SplitTreePath(path, folder, name)) {
        return nullptr;
    }
    if (name.empty()) {
        // Only "\" itself names an object without a name.
        return folder == "\\" ? rootObject_ : nullptr;
    }
    CFileObjectsMap* map = FindFolderMap(folder);
    if (map != nullptr) {
        if (CFileObject* found = map->FindObject(name)) {
            return found;
        }
    }
    if (!options.create) {
        return nullptr;
    }
    if (map == nullptr) {
        auto fresh = std::make_unique<CFileObjectsMap>(this);
        fresh->SetPath(folder);
        fresh->SetRemotePath(folder);
        map = AddFolderMap(folder, std::move(fresh));
    }
    CFileObject* object = new CFileObject(name, options.kind, map);
    if (fileSystem_ == nullptr) {
        return object;
    }
    if (options.kind == ObjectKind::Folder) {
        // A new folder is listed into a map of its own, registered under its
        // own path before the listing so that lookups made during it find
        // it. A map already there holds objects that callers may be using, so
        // it is left alone; the folder's next query lists it again.
        if (options.notify && FindFolderMap(path) == nullptr) {
            auto own = std::make_unique<CFileObjectsMap>(this);
            own->SetPath(path);
            own->SetRemotePath(path);
            CFileObjectsMap* ownMap = AddFolderMap(path, std::move(own));
            fileSystem_->CollectRemoteDirectory(object, path, ownMap, TRUE);
        }
    } else {
        fileSystem_->CollectRemoteFile(path, object);
    }
    return object;
}

CFileObject* CFileSystemMap::GetFolderObject(const std::string& path) {
    return GetObject(path, {.create = true, .kind = ObjectKind::Folder, .notify = true});
}

std::uint32_t CFileSystemMap::GetProgressRange() const {
    std::uint64_t folders = 0;
    for (const auto& [path, map] : folders_) {
        for (const auto& [name, object] : map->GetEntries()) {
            if (object->IsFolder()) {
                ++folders;
            }
        }
    }
    if (folders == 0) {
        return 555;
    }
    const std::uint64_t range = folders * 55;
    return range > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(range);
}

BOOL CFileSystemMap::RenameRoot(const std::string& newName) {
    return driver_ != nullptr ? driver_->RenameRootFolder(this, newName) : FALSE;
}

} // namespace kestrune
