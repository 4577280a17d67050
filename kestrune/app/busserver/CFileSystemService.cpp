/*
 * Carries out the drive service's bus methods over the driver link that the DriverSource returns
 * at each call. Methods that change records or synchronise first pass the path through OnDrive.
 * OnDrive takes the drive letter from the running driver's root path or, with no driver, from the
 * Drive setting, then hands it to IsDriveItemPath. Methods that read engine state hold the engine
 * lock while they read, while FileSystems copies the driver's list under the lock and releases it
 * before the list is walked.
 */
#include "kestrune/app/busserver/CFileSystemService.h"

#include "kestrune/app/busserver/DriveItemPath.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"

#include <vector>

namespace kestrune::busserver {

namespace {

// Reads the Drive setting from HKEY_CURRENT_USER; a failed read or an empty value gives no letter,
// otherwise its first character.
std::optional<char> DriveSetting() {
    std::string drive;
    if (FAILED(CSystemProperties::Instance().GetDrive(drive, HKEY_CURRENT_USER)) || drive.empty())
        return std::nullopt;
    return drive[0];
}

// The file systems of the driver's list, taken under the engine lock. They
// stay alive for the driver link's run, which the caller's reference keeps.
std::vector<IFileSystem*> FileSystems(CFileDeviceDriver& driver) {
    const EngineLock held = driver.GetEngineState().LockEngine();
    return driver.GetFileSystems(held);
}

} // namespace

// Walks the UTF-8 text one sequence at a time and stops before the first sequence that would pass
// the unit limit or run past the text's end. For "aé😀" with units 2, 'a' uses 1 unit and é (2
// bytes) 1 more; the emoji then needs 2, and 4 > 2, so "aé" (3 bytes) is returned.
std::string CutToUtf16Units(const std::string& text, std::size_t units) {
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::size_t need = length == 4 ? 2 : 1; // a surrogate pair counts two
        if (used + need > units || i + length > text.size())
            break;
        used += need;
        i += length;
    }
    return text.substr(0, i);
}

CFileSystemService::CFileSystemService(DriverSource driver,
                                       std::function<std::optional<char>()> driveLetter)
    : driver_(std::move(driver)),
      driveLetter_(driveLetter ? std::move(driveLetter) : DriveSetting) {}

bool CFileSystemService::OnDrive(const std::string& path, const CFileDeviceDriver* driver) {
    std::optional<char> letter;
    if (driver) {
        const std::string root = driver->GetRootPath();
        // A driver with an empty root path gives no letter, and the path is then refused without
        // falling back to the setting.
        if (!root.empty())
            letter = root[0];
    } else {
        letter = driveLetter_();
    }
    return letter && IsDriveItemPath(path, *letter);
}

HRESULT CFileSystemService::IsPhoneConnected() {
    auto driver = driver_();
    if (!driver)
        return E_FAIL;
    const EngineLock held = driver->GetEngineState().LockEngine();
    // The lock is held across the lookup and the IsOffline check, so both see the same engine
    // state.
    IFileSystem* fs = GetConnectedFileSystem(*driver);
    return fs && !fs->IsOffline() ? S_OK : E_FAIL;
}

HRESULT CFileSystemService::HasPhoneDrive() {
    auto driver = driver_();
    if (!driver)
        return E_FAIL;
    for (IFileSystem* fs : FileSystems(*driver))
        if (fs && fs->IsMobileDevice())
            return S_OK;
    return E_FAIL;
}

HRESULT CFileSystemService::OpenConnectionManager() {
    auto driver = driver_();
    if (!driver)
        return E_FAIL;
    for (IFileSystem* fs : FileSystems(*driver))
        if (fs && fs->IsMobileDevice() && fs->OpenConnectionManager())
            return S_OK;
    return E_FAIL;
}

HRESULT CFileSystemService::WriteLog(const std::string& text) {
    CApplicationLog::Instance().Write("%s", text.c_str());
    return S_OK;
}

HRESULT CFileSystemService::StartBusyIndicator() {
    if (auto driver = driver_())
        if (IConnectionDisplay* display = driver->GetConnectionDisplay())
            display->SetBusy(TRUE);
    return S_OK;
}

HRESULT CFileSystemService::StopBusyIndicator() {
    if (auto driver = driver_())
        if (IConnectionDisplay* display = driver->GetConnectionDisplay())
            display->SetBusy(FALSE);
    return S_OK;
}

HRESULT CFileSystemService::ReservedA(LONG, LONG, LONG) {
    return S_OK;
}

HRESULT CFileSystemService::ReservedB(LONG) {
    return S_OK;
}

HRESULT CFileSystemService::IgnoreFolder(const std::string& folderPath) {
    auto driver = driver_();
    // With no driver link OnDrive uses the setting's letter, so sync-off changes still work while
    // the service is stopped.
    if (!OnDrive(folderPath, driver.get()))
        return E_INVALIDARG;
    // The folder variant changes the whole tree below the folder; the file variants change one
    // item.
    SetTreeSyncOff(folderPath, TRUE);
    return S_OK;
}

HRESULT CFileSystemService::IgnoreFile(const std::string& filePath) {
    auto driver = driver_();
    if (!OnDrive(filePath, driver.get()))
        return E_INVALIDARG;
    SetSyncOff(filePath, TRUE);
    return S_OK;
}

HRESULT CFileSystemService::ActivateFolder(const std::string& folderPath) {
    auto driver = driver_();
    if (!OnDrive(folderPath, driver.get()))
        return E_INVALIDARG;
    SetTreeSyncOff(folderPath, FALSE);
    return S_OK;
}

HRESULT CFileSystemService::ActivateFile(const std::string& filePath) {
    auto driver = driver_();
    if (!OnDrive(filePath, driver.get()))
        return E_INVALIDARG;
    SetSyncOff(filePath, FALSE);
    return S_OK;
}

HRESULT CFileSystemService::SynchronizeFolder(const std::string& folderPath, LONG* cancelled) {
    auto driver = driver_();
    // Without a driver link the call answers S_OK before the path is checked.
    if (!driver)
        return S_OK;
    if (!OnDrive(folderPath, driver.get()))
        return E_INVALIDARG;
    BOOL userCancelled = FALSE;
    driver->SynchronizeFolder(folderPath, &userCancelled);
    if (cancelled)
        *cancelled = userCancelled ? 1 : 0;
    return S_OK;
}

HRESULT CFileSystemService::RestartMailSync() {
    if (auto driver = driver_())
        driver->RestartMailSync();
    return S_OK;
}

HRESULT CFileSystemService::IsPathOnline(const std::string& path, LONG* online) {
    // Cleared first, so every early return reports offline.
    if (online)
        *online = 0;
    auto driver = driver_();
    if (!driver)
        return S_OK;
    std::string drivePath = path;
    // Drops the "X:" prefix for the map lookup, so "K:\Phone\a" becomes "\Phone\a".
    if (drivePath.size() >= 2 && drivePath[1] == ':')
        drivePath.erase(0, 2);
    const EngineLock held = driver->GetEngineState().LockEngine();
    CFileSystemMap* map = FindFileSystemMap(*driver, drivePath);
    IFileSystem* fs = map ? map->GetFileSystem() : nullptr;
    if (fs && !fs->IsOffline() && online)
        *online = 1;
    return S_OK;
}

HRESULT CFileSystemService::ShowBalloonMessage(const std::string& text) {
    if (auto driver = driver_())
        if (IConnectionDisplay* display = driver->GetConnectionDisplay())
            display->ShowBalloon(CutToUtf16Units(text, kBalloonTextUnits), 1, 5000);
    return S_OK;
}

HRESULT CFileSystemService::SyncDrive() {
    if (auto driver = driver_())
        driver->SyncDrive();
    return S_OK;
}

} // namespace kestrune::busserver
