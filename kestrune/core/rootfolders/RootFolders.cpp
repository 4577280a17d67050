#include "kestrune/core/rootfolders/RootFolders.h"

#include <sys/stat.h>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/CEngineState.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/core/rootfolders/FolderNames.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {
namespace {

bool LocalEntryExists(const std::string& localPath) {
    CFileFind find;
    return find.FindFile(localPath.c_str()) != FALSE;
}

BOOL MakeRootFolder(const std::string& localPath, const SyncRecord* record) {
    if (record != nullptr) {
        return CreateFolderWithRecord(localPath, *record);
    }
    const paths::MappedPath mapped = paths::MapLocalPath(localPath);
    if (!mapped) {
        return FALSE;
    }
    return ::mkdir(mapped.path.c_str(), 0777) == 0 ? TRUE : FALSE;
}

IFileSystem* FileSystemOf(CFileSystemMap* map) {
    return map != nullptr ? map->GetFileSystem() : nullptr;
}

} // namespace

BOOL AddFileSystem(IDriveEngine& driver, IFileSystem* fs, const SyncRecord* record, BOOL newFolder,
                   BOOL reg) {
    if (fs == nullptr || fs->GetName() == nullptr) {
        return FALSE;
    }
    CEngineState& engine = driver.GetEngineState();
    CDriverLink& link = driver.GetDriverLink();
    const EngineLock held = engine.LockEngine();
    std::string& fsName = *fs->GetName();
    const std::string safe = MakeFolderName(fsName, kFallbackPhoneFolderName);
    const std::string root = link.GetRootPath();
    std::string name = safe;
    const bool exists = LocalEntryExists(root + "\\" + name);
    if (exists && newFolder) {
        // The name is taken: the phone gets the first free numbered folder.
        bool made = false;
        for (int i = 1; i <= 1000 && !made; ++i) {
            const std::string candidate = safe + "(" + std::to_string(i) + ")";
            if (LocalEntryExists(root + "\\" + candidate)) {
                continue;
            }
            if (!MakeRootFolder(root + "\\" + candidate, record)) {
                return FALSE;
            }
            name = candidate;
            made = true;
        }
        if (!made) {
            return FALSE;
        }
    } else if (!exists && !MakeRootFolder(root + "\\" + name, record)) {
        return FALSE;
    }
    // Served under the folder it has: every path its tree builds uses it.
    fsName = name;
    engine.GetRootFolderTable(held)[name] = fs->GetFileSystemMap();
    if (reg) {
        link.AddRootFolder(name);
    }
    return TRUE;
}

void RemoveFileSystem(IDriveEngine& driver, IFileSystem* fs) {
    CEngineState& engine = driver.GetEngineState();
    CDriverLink& link = driver.GetDriverLink();
    const EngineLock held = engine.LockEngine();
    CEngineState::RootFolderTable& table = engine.GetRootFolderTable(held);
    auto it = table.begin();
    while (it != table.end() && FileSystemOf(it->second) != fs) {
        ++it;
    }
    if (it == table.end()) {
        return;
    }
    table.erase(it);
    // The driver forgets its root folders when it is stopped.
    link.Stop();
    link.Start();
    for (const auto& [name, map] : table) {
        IFileSystem* other = FileSystemOf(map);
        if (other != nullptr && !other->IsOffline()) {
            link.AddRootFolder(name);
        }
    }
}

CFileSystemMap* FindFileSystemMap(IDriveEngine& driver, std::string& path) {
    if (path.size() < 2 || path[0] != '\\') {
        return nullptr;
    }
    const std::size_t end = path.find('\\', 1);
    const std::string first =
        path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    if (first.empty()) {
        return nullptr;
    }
    CEngineState& engine = driver.GetEngineState();
    const EngineLock held = engine.LockEngine();
    const CEngineState::RootFolderTable& table = engine.GetRootFolderTable(held);
    auto it = table.find(first);
    if (it == table.end()) {
        return nullptr;
    }
    const std::string rest = end == std::string::npos ? std::string() : path.substr(end);
    path = rest.size() <= 1 ? std::string("\\") : rest;
    return it->second;
}

IFileSystem* GetConnectedFileSystem(IDriveEngine& driver) {
    CEngineState& engine = driver.GetEngineState();
    const EngineLock held = engine.LockEngine();
    for (const auto& [name, map] : engine.GetRootFolderTable(held)) {
        IFileSystem* fs = FileSystemOf(map);
        if (fs != nullptr && !fs->IsOffline()) {
            return fs;
        }
    }
    return nullptr;
}

void OpenDrive(IDriveEngine* driver) {
    if (driver == nullptr) {
        // The service is not running: the drive letter alone.
        std::string letter;
        if (CSystemProperties::Instance().GetDrive(letter, HKEY_CURRENT_USER) == S_OK &&
            !letter.empty()) {
            OpenInFileManager(letter + ":\\", "open");
        }
        return;
    }
    const std::string root = driver->GetDriverLink().GetRootPath();
    if (root.empty()) {
        return;
    }
    CEngineState& engine = driver->GetEngineState();
    const EngineLock held = engine.LockEngine();
    bool opened = false;
    for (const auto& [name, map] : engine.GetRootFolderTable(held)) {
        IFileSystem* fs = FileSystemOf(map);
        if (fs != nullptr && fs->IsConnected()) {
            OpenInFileManager(root + "\\" + name, "open");
            opened = true;
        }
    }
    if (!opened) {
        OpenInFileManager(root + "\\", "open");
    }
}

void ExploreFileSystem(IDriveEngine& driver, IFileSystem* fs) {
    const std::string root = driver.GetDriverLink().GetRootPath();
    if (fs == nullptr || root.empty()) {
        return;
    }
    const EngineLock held = driver.GetEngineState().LockEngine();
    if (fs->GetName() != nullptr) {
        OpenInFileManager(root + "\\" + *fs->GetName(), "explore");
    }
}

} // namespace kestrune
