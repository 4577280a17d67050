#pragma once
// The phones' root folders: each phone known to the drive has a folder
// directly below the drive root, named after the phone, and an entry in the
// driver link's root-folder table from that name (exact, case-sensitive) to
// its mirror tree, through which its file system is reached. The table does
// not own the trees; each stays with its phone's file system, also while
// the phone is away. Every function takes the engine lock.
#include <string>

#include "common/syncrecord/SyncRecord.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CFileSystemMap;
class IDriveEngine;
class IFileSystem;

// Attaches fs under its name. The folder drive root + "\" + name is made
// when missing (with record when given); when it exists and newFolder is
// set, the first free "name(i)", i = 1..1000, is made instead and fs takes
// that name, so it is entered, registered and served under its own folder.
// A name that cannot be a folder name is cleaned first (and replaced by a
// fixed name when nothing usable is left). With reg set the folder is
// registered with the driver. FALSE, table unchanged, when no folder could
// be made.
BOOL AddFileSystem(IDriveEngine& driver, IFileSystem* fs, const SyncRecord* record, BOOL newFolder,
                   BOOL reg);

// Takes fs's entry out and restarts the driver, which forgets its root
// folders, then registers the folders of the phones still online. The tree
// is not destroyed. Nothing happens for a file system not in the table.
void RemoveFileSystem(IDriveEngine& driver, IFileSystem* fs);

// The tree of the drive path's first component, which is cut off so that
// path becomes the path inside the phone ("\" for the root folder itself).
// Null, path unchanged, when no phone has that folder.
CFileSystemMap* FindFileSystemMap(IDriveEngine& driver, std::string& path);

// The first file system of the table that is online, or null.
IFileSystem* GetConnectedFileSystem(IDriveEngine& driver);

// Opens the folder of every connected phone, or the drive root when none is
// connected. Without a driver link (the service is not running) the drive
// letter of the Drive setting is opened.
void OpenDrive(IDriveEngine* driver);

// Opens fs's folder for exploring.
void ExploreFileSystem(IDriveEngine& driver, IFileSystem* fs);

} // namespace kestrune
