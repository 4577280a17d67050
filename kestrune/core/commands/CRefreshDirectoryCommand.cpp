/*
 * Holds either a whole-drive sync with its dialog title or one folder's two paths, copied from the
 * folder object at construction so the object need not outlive the command. Execute picks the
 * engine call by mode.
 */
#include "kestrune/core/commands/CRefreshDirectoryCommand.h"

#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/mirror/CFileObject.h"

namespace kestrune {

CRefreshDirectoryCommand::CRefreshDirectoryCommand(IDriveEngine* driver, const std::string& title)
    : driver_(driver), mode_(WholeDrive), title_(title) {}

CRefreshDirectoryCommand::CRefreshDirectoryCommand(CFileObject* folder, IDriveEngine* driver,
                                                   CFileSystemMap* map)
    : drivePath_(folder != nullptr ? folder->GetDrivePath() : std::string()),
      path_(folder != nullptr ? folder->GetPath() : std::string()), driver_(driver), map_(map),
      mode_(OneFolder) {}

BOOL CRefreshDirectoryCommand::Execute() {
    if (driver_ == nullptr) {
        return TRUE;
    }
    if (mode_ == WholeDrive) {
        driver_->RunDriveSync(title_);
    } else if (map_ != nullptr) {
        driver_->RefreshFolder(map_, path_, drivePath_, TRUE, nullptr);
    }
    return TRUE;
}

} // namespace kestrune
