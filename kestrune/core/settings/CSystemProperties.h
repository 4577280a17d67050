#pragma once
// kestrune's settings store: sixteen typed values of the key
// "Software\Kestrune\mobile" under HKEY_CURRENT_USER. The same key under
// HKEY_LOCAL_MACHINE holds the installation's defaults, copied into the
// user's key when the store is built. Getters return S_OK or E_FAIL and leave
// the caller's value untouched on failure, so its initial value is its
// default; setters write under HKEY_CURRENT_USER.
#include "kestrune/core/log/CAbstractObject.h"
#include "platform/registry/Registry.h"
#include "platform/win/HResult.h"

#include <mutex>
#include <string>

namespace kestrune {

class CSystemProperties : public CAbstractObject {
public:
    static constexpr const char* kKey = "Software\\Kestrune\\mobile";
    // Longest stored text of each string value, in UTF-16 units.
    static constexpr std::size_t kDriveLength = 2;
    static constexpr std::size_t kImageLength = 259;
    static constexpr std::size_t kEncodingLength = 19;
    // Written back when missing.
    static constexpr DWORD kDefaultRootRefresh = 60;     // seconds
    static constexpr DWORD kDefaultFolderRefresh = 20;   // seconds
    static constexpr DWORD kDefaultLockRefresh = 120000; // milliseconds

    // The process-wide store, built on the first call.
    static CSystemProperties& Instance();

    // Builds a store: records the program folder (ApplicationFolder) and
    // copies the machine defaults the user's key lacks. The program uses
    // Instance(); tests build their own.
    CSystemProperties();
    CSystemProperties(const CSystemProperties&) = delete;
    CSystemProperties& operator=(const CSystemProperties&) = delete;

    const char* GetClassName() const override { return "CSystemProperties"; }

    HRESULT GetLogWhenStartup(DWORD& value, HKEY root);
    // Fails only when the key cannot be opened; a value that cannot be read
    // is replaced by an empty Drive in the user's key and read as "".
    HRESULT GetDrive(std::string& value, HKEY root);
    HRESULT GetDnDConfirmation(DWORD& value, HKEY root);
    HRESULT GetMountWhenStartup(DWORD& value, HKEY root);
    HRESULT GetImage(std::string& value, HKEY root);
    // Read once per process; later calls answer from that read, whatever root.
    HRESULT GetProgressUsed(DWORD& value, HKEY root);
    HRESULT GetSyncOnExit(DWORD& value, HKEY root);
    HRESULT GetSyncTime(DWORD& value, HKEY root);
    HRESULT GetSyncMode(DWORD& value, HKEY root);
    HRESULT GetImageSize(DWORD& value, HKEY root);
    HRESULT GetMailSyncWhenStartup(DWORD& value, HKEY root);
    // The three intervals open the key for reading and writing; a value that
    // cannot be read is written back there with its default, which is
    // returned with S_OK.
    HRESULT GetRootRefresh(DWORD& value, HKEY root);
    HRESULT GetFolderRefresh(DWORD& value, HKEY root);
    HRESULT GetLockRefresh(DWORD& value, HKEY root);
    HRESULT GetEncoding(std::string& value, HKEY root);
    HRESULT GetProgressUsedAutoSync(DWORD& value, HKEY root);

    HRESULT SetLogWhenStartup(DWORD value);
    HRESULT SetDrive(const std::string& value);
    HRESULT SetDnDConfirmation(DWORD value);
    HRESULT SetMountWhenStartup(DWORD value);
    HRESULT SetImage(const std::string& value);
    // Takes effect at the next start: the cached value stays.
    HRESULT SetProgressUsed(DWORD value);
    HRESULT SetSyncOnExit(DWORD value);
    HRESULT SetSyncTime(DWORD value);
    HRESULT SetSyncMode(DWORD value);
    HRESULT SetImageSize(DWORD value);
    HRESULT SetMailSyncWhenStartup(DWORD value);
    HRESULT SetEncoding(const std::string& value);
    HRESULT SetProgressUsedAutoSync(DWORD value);

    // Deletes every value of the user's key but LogWhenStartup, Drive, Image
    // and Encoding (before a new drive image is made).
    static void ResetUserSettings();

    // The folder of the executable with its trailing "/".
    const std::string& ModuleFolder() const { return moduleFolder_; }

    // Why the user's settings could not be read when the store was built (a
    // damaged or unreadable hive file; path receives it): ERROR_SUCCESS when
    // they could. The store then copies no machine defaults and every getter
    // of the user's key fails, so the program runs on its defaults; the file
    // is never written.
    DWORD UserSettingsError(std::string* path = nullptr) const {
        if (path != nullptr)
            *path = userSettingsPath_;
        return userSettingsError_;
    }

private:
    HRESULT GetRefresh(const char* name, DWORD defaultValue, DWORD& value, HKEY root);
    void CopyMachineDefaults();

    std::mutex progressUsedMutex_;
    BOOL progressUsedRead_ = FALSE;
    DWORD progressUsedCache_ = 0;
    std::string moduleFolder_;
    DWORD userSettingsError_ = 0;
    std::string userSettingsPath_;
};

} // namespace kestrune
