#pragma once
// The mirror tree of one phone: every listed folder's path mapped to its
// folder map. Paths are paths inside the phone's file system ("\" is the
// phone's top folder); lookups are exact and case-sensitive. The tree is
// filled on demand and has no lock: the engine lock (CEngineState) serialises
// every use.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrune/core/log/CAbstractObject.h"
#include "kestrune/core/mirror/ObjectKind.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileObject;
class CFileObjectsMap;
class IDriveEngine;
class IFileSystem;

// What CFileSystemMap::GetObject does when the object of a path is missing.
// The default only looks up.
struct GetObjectOptions {
    // Make the missing object, and its folder's map when that is missing too.
    bool create = false;
    // What a made object is.
    ObjectKind kind = ObjectKind::File;
    // A made folder is listed by the file system into a map of its own.
    bool notify = false;
};

class CFileSystemMap : public CAbstractObject {
public:
    using Folders = std::unordered_map<std::string, std::unique_ptr<CFileObjectsMap>>;

    // driver: the engine the tree belongs to (not owned), which knows the
    // drive root; may be null in tests.
    CFileSystemMap(const std::string& identifier, IDriveEngine* driver);
    // Destroys every folder map, then the root object and its map.
    ~CFileSystemMap() override;

    CFileSystemMap(const CFileSystemMap&) = delete;
    CFileSystemMap& operator=(const CFileSystemMap&) = delete;

    const char* GetClassName() const override { return "CFileSystemMap"; }

    void SetFileSystem(IFileSystem* fs) { fileSystem_ = fs; }
    IFileSystem* GetFileSystem() const { return fileSystem_; }
    CFileObject* GetRootObject() const { return rootObject_; }
    IDriveEngine* GetDriver() const { return driver_; }
    const std::string& GetIdentifier() const { return identifier_; }
    const Folders& GetFolders() const { return folders_; }

    // Registers map for path. A different map already registered there is
    // destroyed with its entries. Returns the map.
    CFileObjectsMap* AddFolderMap(const std::string& path, std::unique_ptr<CFileObjectsMap> map);
    // Destroys the map of path (and its entries) when there is one.
    void RemoveFolderMap(const std::string& path);
    // Takes the map of path out of the tree and hands it to the caller
    // (null when there is none).
    std::unique_ptr<CFileObjectsMap> TakeFolderMap(const std::string& path);
    CFileObjectsMap* FindFolderMap(const std::string& path) const;
    // The paths of the maps registered for path and for the folders below
    // it, path first; found without a walk over every map of the tree.
    std::vector<std::string> FolderMapsFrom(const std::string& path) const;

    // The object of path. Missing objects (and their folder's map) are made
    // when options.create is set: a new file is announced to the file system
    // with CollectRemoteFile; a new folder, when options.notify is set, is
    // listed by the file system into a new map registered under the folder's
    // own path. Null when the object is missing and create is clear, or path
    // is not a tree path. "\" gives the root object whatever the options.
    CFileObject* GetObject(const std::string& path, GetObjectOptions options = {});
    // The object of the folder path, made (and listed) when missing; the root
    // object for "\".
    CFileObject* GetFolderObject(const std::string& path);
    // The range of a synchronisation's progress: 55 per folder entry over
    // all listed folders, 555 when there is none.
    std::uint32_t GetProgressRange() const;
    // Asks the engine to rename the phone's root folder on the drive to
    // newName; from then on every path the tree builds uses the new name.
    // FALSE without an engine or when the engine refuses (the name is taken,
    // the folder cannot be renamed).
    BOOL RenameRoot(const std::string& newName);

private:
    Folders folders_;
    // The keys of folders_ in order: the maps below a folder lie together.
    std::set<std::string> folderPaths_;
    IFileSystem* fileSystem_ = nullptr;
    CFileObject* rootObject_ = nullptr;        // owned by rootMap_
    std::unique_ptr<CFileObjectsMap> rootMap_; // path "\", holds only rootObject_
    std::string identifier_;
    IDriveEngine* driver_ = nullptr;
};

// Splits a tree path into its folder and name: "\" gives "\" and "";
// "\a" gives "\" and "a"; "\a\b" gives "\a" and "b". False for a path that
// does not begin with "\".
bool SplitTreePath(const std::string& path, std::string& folder, std::string& name);

// folder + "\" + name, without doubling the separator after "\".
std::string JoinTreePath(const std::string& folder, const std::string& name);

} // namespace kestrune
