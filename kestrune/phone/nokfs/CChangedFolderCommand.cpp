/*
 * Runs one queued synchronisation of a single phone folder. It checks that an engine, a file
 * system map and a connection are there, then re-reads whether the folder's local copy still holds
 * a drive-side change. Only then does it log and ask the engine to refresh that folder.
 */
#include "kestrune/phone/nokfs/CChangedFolderCommand.h"

#include <utility>

#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/NokWaitingSearch.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

CChangedFolderCommand::CChangedFolderCommand(CNokFileSystem& fs, std::string path)
    : fs_(fs), path_(std::move(path)) {}

BOOL CChangedFolderCommand::Execute() {
    IDriveEngine* driver = fs_.GetDriver();
    CFileSystemMap* tree = fs_.GetFileSystemMap();
    // Every exit returns TRUE, so the command counts as done even when nothing was refreshed.
    if (driver == nullptr || tree == nullptr || !fs_.IsConnected()) {
        return TRUE;
    }
    // Read again here, where no other work of the engine's runs beside.
    const paths::MappedPath folder = paths::MapLocalPath(fs_.LocalPathOf(path_));
    if (!folder || !FolderHoldsDriveChange(folder.path, path_)) {
        return TRUE;
    }
    CApplicationLog::Instance().Write("SYNC: %s of %s changed on the drive while the changes "
                                      "could not reach the phone; it is synchronised now.",
                                      path_.c_str(), fs_.GetName()->c_str());
    // The engine path is a backslash, the phone's name, then path_, e.g. "\Sim phone\Phone
    // memory\Docs".
    driver->RefreshFolder(tree, path_, "\\" + *fs_.GetName() + path_, FALSE, nullptr);
    return TRUE;
}

} // namespace kestrune
