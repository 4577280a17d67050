#pragma once
// The drive engine as its parts and the device file systems see it: the
// driver link it serves, its shared state, its command queues and the folder
// synchronisation. The root folders, the request dispatch, the folder
// synchronisation, the mirror trees and the phone link all reach the engine
// through this interface and never through the class that composes it
// (CFileDeviceDriver, kestrune/core/engine), which sits above them all.
#include <memory>
#include <string>

#include "kestrune/core/commands/IFileCommand.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CDriverLink;
class CEngineState;
class CFileSystemMap;
class CProgressDialog;

class IDriveEngine {
public:
    virtual ~IDriveEngine() = default;

    // The link to the file-system driver: drive root, control codes,
    // pause and resume, transfer speed, connection display.
    virtual CDriverLink& GetDriverLink() = 0;
    // Root-folder table, file-system list, queues and the engine lock.
    virtual CEngineState& GetEngineState() = 0;

    // Appends a record command (CFileUpdateEaCommand) to the record queue.
    virtual void QueueEaUpdate(std::unique_ptr<IFileCommand> command) = 0;
    virtual void QueueFileCommand(std::unique_ptr<IFileCommand> command) = 0;

    // Brings one folder of a phone (path inside the phone, drivePath below
    // the drive root), with recurse its sub-folders too, into step with the
    // phone. Called by the request dispatch and the refresh commands.
    virtual void RefreshFolder(CFileSystemMap* map, const std::string& path,
                               const std::string& drivePath, BOOL recurse,
                               CProgressDialog* dialog) = 0;
    // The drive-wide run of a pending drive sync: the first online phone's
    // whole tree, with a dialog titled title when ProgressUsedAutoSync is set.
    virtual void RunDriveSync(const std::string& title) = 0;
    // Shows the online phones on the connection display.
    virtual void UpdateConnectionStatus() = 0;
    // Renames the root folder of the phone whose tree is map
    // (CFileSystemMap::RenameRoot).
    virtual BOOL RenameRootFolder(CFileSystemMap* map, const std::string& newName) = 0;
};

} // namespace kestrune
