#pragma once
// The drive service as other programs reach it: kestrune's FileSystemPxyService
// on the session bus. It has no state of its own: every method works on the
// process's driver link (read anew at every call, so a service that was
// stopped and started again is reached the same way), on the items' sync
// records, on the application log or on the tray window. Methods run on the
// bus's worker threads, several at once, so a long SynchronizeFolder never
// holds up other callers.
//
// Without a driver link IsPhoneConnected, HasPhoneDrive and
// OpenConnectionManager answer E_FAIL, IsPathOnline answers 0 and the
// methods that need the drive service do nothing; WriteLog and the four
// sync-off methods need none. Every other answer is S_OK.
//
// Paths are local paths of items on the drive (X:\Phone\...). Those that
// change records or synchronise take only paths that pass IsDriveItemPath
// for the drive's letter (the running service's, else the Drive setting);
// any other path is refused with E_INVALIDARG and changes nothing.
#include "common/busapi/IFileSystemPxyService.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrune {
class CFileDeviceDriver;
}

namespace kestrune::busserver {

// The running driver link, or null.
using DriverSource = std::function<std::shared_ptr<CFileDeviceDriver>()>;

// The balloon text's limit in UTF-16 units.
inline constexpr std::size_t kBalloonTextUnits = 255;

class CFileSystemService final : public IFileSystemPxyService {
public:
    // driveLetter: the Drive setting's letter, for the sync-off methods while
    // no service runs; empty function: read from the settings store.
    explicit CFileSystemService(DriverSource driver,
                                std::function<std::optional<char>()> driveLetter = {});

    HRESULT IsPhoneConnected() override;
    HRESULT HasPhoneDrive() override;
    HRESULT OpenConnectionManager() override;
    HRESULT WriteLog(const std::string& text) override;
    HRESULT StartBusyIndicator() override;
    HRESULT StopBusyIndicator() override;
    HRESULT ReservedA(LONG a, LONG b, LONG c) override;
    HRESULT ReservedB(LONG a) override;
    HRESULT IgnoreFolder(const std::string& folderPath) override;
    HRESULT IgnoreFile(const std::string& filePath) override;
    HRESULT ActivateFolder(const std::string& folderPath) override;
    HRESULT ActivateFile(const std::string& filePath) override;
    HRESULT SynchronizeFolder(const std::string& folderPath, LONG* cancelled) override;
    HRESULT RestartMailSync() override;
    HRESULT IsPathOnline(const std::string& path, LONG* online) override;
    HRESULT ShowBalloonMessage(const std::string& text) override;
    HRESULT SyncDrive() override;

private:
    // Whether path is an item of the drive (see IsDriveItemPath).
    bool OnDrive(const std::string& path, const CFileDeviceDriver* driver);

    DriverSource driver_;
    std::function<std::optional<char>()> driveLetter_;
};

// The text cut to its first `units` UTF-16 units, never inside a character.
std::string CutToUtf16Units(const std::string& text, std::size_t units);

} // namespace kestrune::busserver
