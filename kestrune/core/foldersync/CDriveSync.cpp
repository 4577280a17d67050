/*
 * Drive-wide and per-folder synchronisation through IDriveEngine. Run and SynchronizeFolder each
 * find a phone's mirror tree, set a progress dialog's total under the engine lock, and pass the
 * walk to RefreshFolder. RequestDriveSync only places a CRefreshDirectoryCommand in the pending
 * slot, which the request thread runs later between requests. SyncDrive and SyncBeforeExit pick
 * the title for that request.
 */
#include "kestrune/core/foldersync/CDriveSync.h"

#include <memory>
#include <string>

#include "kestrune/core/commands/CRefreshDirectoryCommand.h"
#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/CEngineState.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileObject.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/progress/CProgressDialog.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "platform/paths/PathValidator.h"
#include "resources/StringTable.h"

namespace kestrune {

namespace {

constexpr const char* kSyncLine = "Synchronizing folders ... ";
constexpr int kDriveSyncClosePauseMs = 350;

} // namespace

void CDriveSync::Run(const std::string& title) {
    IFileSystem* fs = GetConnectedFileSystem(engine_);
    if (fs == nullptr || fs->IsOffline()) {
        return;
    }
    CFileSystemMap* map = fs->GetFileSystemMap();
    CFileObject* root = map != nullptr ? map->GetRootObject() : nullptr;
    if (root == nullptr) {
        return;
    }
    // The dialog is made only when this value is nonzero after the read.
    DWORD autoSyncDialog = 1;
    CSystemProperties::Instance().GetProgressUsedAutoSync(autoSyncDialog, HKEY_CURRENT_USER);
    std::unique_ptr<CProgressDialog> dialog;
    if (autoSyncDialog != 0) {
        dialog = std::make_unique<CProgressDialog>(ProgressDialogAnimation::FolderSync, TRUE);
        {
            // GetProgressRange reads the tree, so it needs the engine lock. The lock is released
            // before RefreshFolder, which takes it itself.
            const EngineLock held = engine_.GetEngineState().LockEngine();
            dialog->SetTotal(map->GetProgressRange());
        }
        dialog->Start();
        dialog->SetTitle(title);
        dialog->SetLine(1, kSyncLine);
    }
    engine_.RefreshFolder(map, root->GetPath(), root->GetDrivePath(), TRUE, dialog.get());
    if (dialog) {
        dialog->Complete();
    }
    // The pause runs with or without a dialog and keeps a completed dialog on screen for 350 ms
    // before Stop.
    engine_.GetDriverLink().GetClock().Sleep(kDriveSyncClosePauseMs);
    if (dialog) {
        dialog->Stop();
    }
}

void CDriveSync::SynchronizeFolder(const std::string& path, BOOL* cancelled) {
    if (cancelled != nullptr) {
        *cancelled = FALSE;
    }
    std::string drivePath = path;
    // A leading drive letter is stripped: "X:\P\C:\Images" becomes "\P\C:\Images". A path without
    // one is taken as a drive path already.
    if (drivePath.size() >= 2 && drivePath[1] == ':') {
        drivePath.erase(0, 2);
    }
    // A path from another program never leads out of the drive.
    if (drivePath.empty() || paths::ValidatePath(drivePath) != paths::NameError::None) {
        return;
    }
    // FindFileSystemMap turns inner into the path inside the phone: per the tests "\P\C:\Images"
    // gives "\C:\Images", and "\P" gives "\".
    std::string inner = drivePath;
    CFileSystemMap* map = FindFileSystemMap(engine_, inner);
    if (map == nullptr) {
        return;
    }
    CProgressDialog dialog(ProgressDialogAnimation::FolderSync, TRUE);
    {
        const EngineLock held = engine_.GetEngineState().LockEngine();
        dialog.SetTotal(map->GetProgressRange());
    }
    dialog.Start();
    dialog.SetTitle(LoadResString(ids::IDS_SYNCHRONIZING));
    dialog.SetLine(1, kSyncLine);
    engine_.RefreshFolder(map, inner, drivePath, TRUE, &dialog);
    dialog.Complete();
    // cancelled is read after Complete and before Stop.
    if (cancelled != nullptr) {
        *cancelled = IsAnyProgressDialogCancelled();
    }
    dialog.Stop();
}

void CDriveSync::RequestDriveSync(const std::string& title) {
    IFileSystem* fs = GetConnectedFileSystem(engine_);
    if (fs == nullptr || fs->IsOffline()) {
        return;
    }
    // The newest request wins; one not yet run is dropped.
    engine_.GetEngineState().ExchangePendingDriveSync(
        std::make_unique<CRefreshDirectoryCommand>(&engine_, title));
}

void CDriveSync::SyncDrive() {
    RequestDriveSync(LoadResString(ids::IDS_SYNCHRONIZING_DRIVE));
}

void CDriveSync::SyncBeforeExit() {
    DWORD syncOnExit = 0;
    CSystemProperties::Instance().GetSyncOnExit(syncOnExit, HKEY_CURRENT_USER);
    if (syncOnExit != 0) {
        RequestDriveSync(LoadResString(ids::IDS_SYNC_BEFORE_EXIT));
    }
}

} // namespace kestrune
