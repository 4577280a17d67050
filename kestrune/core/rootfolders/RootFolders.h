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
// fixed name when nothing usable is left), and one too long for a folder
// name or for the driver is cut to fit (before its number, when numbered).
// With reg set the folder is registered with the driver. FALSE, table
// unchanged, when no folder could be made or the driver refused the folder
// (a folder just made is removed again); the phone is then logged ("ERROR:")
// and shown as not served in the tray's status.
BOOL AddFileSystem(IDriveEngine& driver, IFileSystem* fs, const SyncRecord* record, BOOL newFolder,
                   BOOL reg);

// Enters an attached phone's tree again under its name (a known phone that
// reconnects) and registers its folder with the driver. When the driver
// refuses the folder the entry is taken out again and the phone logged and
// shown as not served: FALSE. Without a driver the entry stays: TRUE.
BOOL RegisterRootFolder(IDriveEngine& driver, IFileSystem* fs);

// Takes fs's entry out and restarts the driver, which forgets its root
// folders, then registers the folders of the phones still online. The tree
// is not destroyed. Nothing happens for a file system not in the table.
void RemoveFileSystem(IDriveEngine& driver, IFileSystem* fs);

// Renames the root folder of the phone whose tree is map to newName
// (cleaned and cut to fit as a phone's folder name): the folder on the
// drive, its table entry and the file system's name, so every path the tree
// builds from then on uses the new name. When the phone is online the
// driver is restarted and the online phones' folders registered again (it
// cannot forget one folder alone). FALSE, nothing changed, when the tree is
// not in the table, the name is empty or taken, or the folder cannot be
// renamed.
BOOL RenameRootFolder(IDriveEngine& driver, CFileSystemMap* map, const std::string& newName);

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
