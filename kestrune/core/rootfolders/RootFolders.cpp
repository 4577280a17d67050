/*
 * Keeps the engine's root-folder table, which maps each phone's folder name to its mirror tree, in
 * step with the folders below the drive root and with the driver's registered roots. Adding makes
 * or reuses the folder, registers it, then enters it, and a refusal undoes a folder just made. The
 * driver cannot drop one root, so removal and rename re-key the table, stop and start the link,
 * and register the online phones again. Lookups resolve a drive path's first component through the
 * table. Each public function holds the engine lock while it reads or changes the table.
 */
#include "kestrune/core/rootfolders/RootFolders.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/enginestate/CEngineState.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/core/rootfolders/FolderNames.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "platform/fsd/FsdControlCodes.h"
#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"

namespace kestrune {
namespace {

// True when CFileFind's FindExact finds the path, whether it names a folder or a file.
bool LocalEntryExists(const std::string& localPath) {
    CFileFind find;
    return find.FindExact(localPath.c_str()) != FALSE;
}

// With a record the folder comes from CreateFolderWithRecord; otherwise it is a plain mkdir on the
// mapped path, so the umask applies to 0777.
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

// Null-safe: a table entry whose map is null has no file system.
IFileSystem* FileSystemOf(CFileSystemMap* map) {
    return map != nullptr ? map->GetFileSystem() : nullptr;
}

// A root folder's name must fit one folder name of the drive and the
// driver's root-folder buffer with its backslash and NUL.
constexpr std::size_t kMaxFolderNameBytes = 255;
constexpr std::size_t kMaxRootNameUnits = FSD_ROOT_FOLDER_BUFFER_CHARS - 2;

// name cut, never inside a character, so that name + suffix fits both
// limits; blanks the cut leaves at the end go too.
std::string FitRootFolderName(const std::string& name, const std::string& suffix) {
    // Example: a 300-byte name with suffix "(1)" first gets a budget of 252 bytes. The loop below
    // steps back over UTF-8 continuation bytes (10xxxxxx) until the cut is at a lead byte.
    std::string fitted = name;
    const std::size_t bytes = kMaxFolderNameBytes - suffix.size();
    if (fitted.size() > bytes) {
        std::size_t end = bytes;
        while (end > 0 && (static_cast<unsigned char>(fitted[end]) & 0xC0) == 0x80) {
            --end; // the cut goes before the character it would split
        }
        fitted.resize(end);
    }
    // The byte cut may still be too long for the driver, which counts UTF-16 units, so
    // CutToUtf16Units cuts again, leaving room for the suffix.
    fitted = CutToUtf16Units(fitted, kMaxRootNameUnits - Utf16Length(suffix));
    // Trailing blanks go after cutting, because the cut can expose a space that trimming had left
    // inside the name.
    while (!fitted.empty() && (fitted.back() == ' ' || fitted.back() == '\t')) {
        fitted.pop_back();
    }
    return fitted + suffix;
}

// A phone that cannot be served is logged and shown in the tray's status.
void ReportUnserved(CDriverLink& link, const std::string& name, const char* why) {
    // The status text has the form " - <name> not served: <why>".
    CApplicationLog::Instance().Write("ERROR: Phone %s is not served: %s", name.c_str(), why);
    if (IConnectionDisplay* display = link.GetConnectionDisplay()) {
        display->SetStatusText(" - " + name + " not served: " + why);
    }
}

// Registers the folder of every online phone of the table with the driver.
void RegisterOnlineRoots(CDriverLink& link, const CEngineState::RootFolderTable& table) {
    for (const auto& [name, map] : table) {
        IFileSystem* other = FileSystemOf(map);
        if (other != nullptr && !other->IsOffline()) {
            // The result of AddRootFolder is ignored here; a refused phone stays in the table.
            link.AddRootFolder(name);
        }
    }
}

} // namespace

BOOL AddFileSystem(IDriveEngine& driver, IFileSystem* fs, const SyncRecord* record, BOOL newFolder,
                   BOOL reg) {
    // Nothing is touched and nothing is logged for a file system without a name.
    if (fs == nullptr || fs->GetName() == nullptr) {
        return FALSE;
    }
    CEngineState& engine = driver.GetEngineState();
    CDriverLink& link = driver.GetDriverLink();
    const EngineLock held = engine.LockEngine();
    std::string& fsName = *fs->GetName();
    // The cleaned name is cut once with an empty suffix, and each numbered candidate is cut again
    // from the uncut cleaned name, so a number is never lost to the cut.
    const std::string safe = MakeFolderName(fsName, kFallbackPhoneFolderName);
    const std::string root = link.GetRootPath();
    // A name too long for a folder or for the driver is cut to fit, as the
    // numbered names are.
    std::string name = FitRootFolderName(safe, "");
    // An existing folder with newFolder unset is taken over as it is, made stays false, and a
    // refusal by the driver then leaves that folder in place.
    const bool exists = LocalEntryExists(root + "\\" + name);
    bool made = false;
    if (exists && newFolder) {
        // The name is taken: the phone gets the first free numbered folder.
        for (int i = 1; i <= 1000 && !made; ++i) {
            // Example: with "Nokia" and "Nokia(1)" both present, i = 2 makes "Nokia(2)". Taken
            // names are skipped, but a failed mkdir ends the whole search.
            const std::string candidate = FitRootFolderName(safe, "(" + std::to_string(i) + ")");
            if (LocalEntryExists(root + "\\" + candidate)) {
                continue;
            }
            if (!MakeRootFolder(root + "\\" + candidate, record)) {
                ReportUnserved(link, candidate, "its folder cannot be made");
                return FALSE;
            }
            name = candidate;
            made = true;
        }
        if (!made) {
            ReportUnserved(link, name, "every numbered folder name is taken");
            return FALSE;
        }
    } else if (!exists) {
        if (!MakeRootFolder(root + "\\" + name, record)) {
            ReportUnserved(link, name, "its folder cannot be made");
            return FALSE;
        }
        made = true;
    }
    // The driver must take the folder, or the phone would sit in the table
    // unserved. Without a driver the phone is entered all the same: the drive
    // then works on its local copy only.
    if (reg && !link.AddRootFolder(name) && link.IsDeviceOpen()) {
        // Only a folder made in this call is removed; rmdir cannot remove a non-empty folder.
        if (made) {
            const paths::MappedPath mapped = paths::MapLocalPath(root + "\\" + name);
            if (mapped) {
                ::rmdir(mapped.path.c_str()); // empty: just made
            }
        }
        ReportUnserved(link, name, "the drive refused its folder name");
        return FALSE;
    }
    // Served under the folder it has: every path its tree builds uses it.
    fsName = name;
    // operator[] overwrites an entry already under that name, such as a known phone's earlier
    // tree.
    engine.GetRootFolderTable(held)[name] = fs->GetFileSystemMap();
    return TRUE;
}

BOOL RegisterRootFolder(IDriveEngine& driver, IFileSystem* fs) {
    if (fs == nullptr || fs->GetName() == nullptr) {
        return FALSE;
    }
    CEngineState& engine = driver.GetEngineState();
    CDriverLink& link = driver.GetDriverLink();
    const EngineLock held = engine.LockEngine();
    const std::string name = *fs->GetName();
    CEngineState::RootFolderTable& table = engine.GetRootFolderTable(held);
    // try_emplace leaves an existing entry alone, and entered records whether this call added it.
    const bool entered = table.try_emplace(name, fs->GetFileSystemMap()).second;
    if (!link.AddRootFolder(name) && link.IsDeviceOpen()) {
        // Only an entry this call added is taken out, so a phone that was already entered keeps
        // its entry after a refusal.
        if (entered) {
            table.erase(name);
        }
        ReportUnserved(link, name, "the drive refused its folder name");
        return FALSE;
    }
    return TRUE;
}

void RemoveFileSystem(IDriveEngine& driver, IFileSystem* fs) {
    CEngineState& engine = driver.GetEngineState();
    CDriverLink& link = driver.GetDriverLink();
    const EngineLock held = engine.LockEngine();
    CEngineState::RootFolderTable& table = engine.GetRootFolderTable(held);
    auto it = table.begin();
    // The table is keyed by name, so finding fs needs a linear search through the values.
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
    RegisterOnlineRoots(link, table);
}

BOOL RenameRootFolder(IDriveEngine& driver, CFileSystemMap* map, const std::string& newName) {
    IFileSystem* fs = FileSystemOf(map);
    if (fs == nullptr || fs->GetName() == nullptr) {
        return FALSE;
    }
    CEngineState& engine = driver.GetEngineState();
    CDriverLink& link = driver.GetDriverLink();
    const EngineLock held = engine.LockEngine();
    CEngineState::RootFolderTable& table = engine.GetRootFolderTable(held);
    auto it = table.begin();
    while (it != table.end() && it->second != map) {
        ++it;
    }
    if (it == table.end()) {
        return FALSE;
    }
    // MakeFolderName gets an empty fallback, so a name that cannot be a folder becomes "" and is
    // refused below. Example: " Nokia? " becomes "Nokia".
    const std::string name = FitRootFolderName(MakeFolderName(newName, ""), "");
    if (name.empty()) {
        return FALSE;
    }
    const std::string old = it->first;
    // An unchanged name succeeds without touching the disk or the driver.
    if (name == old) {
        return TRUE;
    }
    const std::string root = link.GetRootPath();
    const paths::MappedPath from = paths::MapLocalPath(root + "\\" + old);
    const paths::MappedPath to = paths::MapLocalPath(root + "\\" + name);
    // The table check catches a name held by an away phone whose folder might still exist.
    // RENAME_NOREPLACE makes the rename fail rather than overwrite a folder of that name, and any
    // failure leaves the table unchanged.
    if (table.count(name) != 0 || !from || !to ||
        ::renameat2(AT_FDCWD, from.path.c_str(), AT_FDCWD, to.path.c_str(), RENAME_NOREPLACE) !=
            0) {
        return FALSE;
    }
    // The table is re-keyed only after the folder moved, so the table and the disk agree on every
    // path taken.
    table.erase(it);
    table[name] = map;
    *fs->GetName() = name;
    if (!fs->IsOffline()) {
        // The driver forgets the old name only when it is stopped.
        link.Stop();
        link.Start();
        RegisterOnlineRoots(link, table);
    }
    return TRUE;
}

CFileSystemMap* FindFileSystemMap(IDriveEngine& driver, std::string& path) {
    // The path must start with a backslash and have at least one character after it.
    if (path.size() < 2 || path[0] != '\\') {
        return nullptr;
    }
    const std::size_t end = path.find('\\', 1);
    const std::string first =
        path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    // A doubled leading backslash ("\\x") gives an empty first component and no match.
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
    // Example: "\Nokia\Images\a.jpg" becomes "\Images\a.jpg". "\Nokia" (rest "") and "\Nokia\"
    // (rest "\") both become "\". The path is changed only on a match.
    path = rest.size() <= 1 ? std::string("\\") : rest;
    return it->second;
}

IFileSystem* GetConnectedFileSystem(IDriveEngine& driver) {
    CEngineState& engine = driver.GetEngineState();
    const EngineLock held = engine.LockEngine();
    // Which phone counts as first depends on the table's iteration order.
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
        // The letter comes from the user's Drive setting: "X" opens "X:\". A missing setting opens
        // nothing.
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
    // This loop tests IsConnected, while the rest of this code tests IsOffline; each connected
    // phone gets its own window.
    for (const auto& [name, map] : engine.GetRootFolderTable(held)) {
        IFileSystem* fs = FileSystemOf(map);
        if (fs != nullptr && fs->IsConnected()) {
            OpenInFileManager(root + "\\" + name, "open");
            opened = true;
        }
    }
    if (!opened) {
        // With a trailing backslash the call opens the drive root itself.
        OpenInFileManager(root + "\\", "open");
    }
}

void ExploreFileSystem(IDriveEngine& driver, IFileSystem* fs) {
    const std::string root = driver.GetDriverLink().GetRootPath();
    if (fs == nullptr || root.empty()) {
        return;
    }
    // The lock is held while the name is read, because RenameRootFolder changes it under the same
    // lock.
    const EngineLock held = driver.GetEngineState().LockEngine();
    if (fs->GetName() != nullptr) {
        OpenInFileManager(root + "\\" + *fs->GetName(), "explore");
    }
}

} // namespace kestrune
