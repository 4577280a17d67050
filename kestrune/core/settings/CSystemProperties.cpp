#include "kestrune/core/settings/CSystemProperties.h"

#include "kestrune/core/settings/ApplicationFolder.h"
#include "kestrune/core/settings/SettingValue.h"
#include "platform/registry/RegKey.h"

namespace kestrune {

using namespace settings;

namespace {

// A key opened for reading by the getters, closed on return.
class ReadKey {
public:
    explicit ReadKey(HKEY root) : key_(OpenForRead(root)) {}
    ~ReadKey() {
        if (key_)
            RegCloseKey(key_);
    }
    ReadKey(const ReadKey&) = delete;
    ReadKey& operator=(const ReadKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_;
};

HRESULT GetDword(const char* name, DWORD& value, HKEY root) {
    ReadKey key(root);
    DWORD v = 0;
    if (!key.Get() || !ReadDword(key.Get(), name, v))
        return E_FAIL;
    value = v;
    return S_OK;
}

HRESULT GetString(const char* name, std::size_t maxLength, std::string& value, HKEY root) {
    ReadKey key(root);
    std::string v;
    if (!key.Get() || !ReadString(key.Get(), name, maxLength, v))
        return E_FAIL;
    value = std::move(v);
    return S_OK;
}

HRESULT Result(bool ok) {
    return ok ? S_OK : E_FAIL;
}

} // namespace

CSystemProperties& CSystemProperties::Instance() {
    static CSystemProperties store;
    return store;
}

CSystemProperties::CSystemProperties() {
    moduleFolder_ = ExecutableFolder();
    SetApplicationFolder(moduleFolder_);
    // Defaults are copied only into settings that can be read: a damaged
    // hive file stays as it is.
    userSettingsError_ = static_cast<DWORD>(RegCheckHive(HKEY_CURRENT_USER, &userSettingsPath_));
    if (userSettingsError_ == ERROR_SUCCESS)
        CopyMachineDefaults();
}

void CSystemProperties::CopyMachineDefaults() {
    // The user's key takes each value it lacks from the machine key, in this
    // order. GetDrive succeeds whenever the user's key opens, so the machine's
    // Drive is taken only while the user's key does not exist yet.
    using DwordGetter = HRESULT (CSystemProperties::*)(DWORD&, HKEY);
    using DwordSetter = HRESULT (CSystemProperties::*)(DWORD);
    using StringGetter = HRESULT (CSystemProperties::*)(std::string&, HKEY);
    using StringSetter = HRESULT (CSystemProperties::*)(const std::string&);
    auto copyDword = [this](DwordGetter get, DwordSetter set) {
        DWORD v = 0;
        if (FAILED((this->*get)(v, HKEY_CURRENT_USER)) &&
            SUCCEEDED((this->*get)(v, HKEY_LOCAL_MACHINE)))
            (this->*set)(v);
    };
    auto copyString = [this](StringGetter get, StringSetter set) {
        std::string v;
        if (FAILED((this->*get)(v, HKEY_CURRENT_USER)) &&
            SUCCEEDED((this->*get)(v, HKEY_LOCAL_MACHINE)))
            (this->*set)(v);
    };

    {
        std::lock_guard lock(progressUsedMutex_);
        progressUsedRead_ = FALSE;
        progressUsedCache_ = 0;
    }
    copyDword(&CSystemProperties::GetDnDConfirmation, &CSystemProperties::SetDnDConfirmation);
    copyDword(&CSystemProperties::GetLogWhenStartup, &CSystemProperties::SetLogWhenStartup);
    copyDword(&CSystemProperties::GetMountWhenStartup, &CSystemProperties::SetMountWhenStartup);
    copyString(&CSystemProperties::GetDrive, &CSystemProperties::SetDrive);
    copyString(&CSystemProperties::GetImage, &CSystemProperties::SetImage);
    {
        // The user's ProgressUsed when there is one, else the machine's (which
        // the second read then caches).
        DWORD v = 0;
        if (FAILED(GetProgressUsed(v, HKEY_CURRENT_USER))) {
            {
                std::lock_guard lock(progressUsedMutex_);
                progressUsedRead_ = FALSE;
            }
            if (SUCCEEDED(GetProgressUsed(v, HKEY_LOCAL_MACHINE)))
                SetProgressUsed(v);
        }
    }
    copyDword(&CSystemProperties::GetProgressUsedAutoSync,
              &CSystemProperties::SetProgressUsedAutoSync);
    copyDword(&CSystemProperties::GetSyncOnExit, &CSystemProperties::SetSyncOnExit);
    copyDword(&CSystemProperties::GetSyncTime, &CSystemProperties::SetSyncTime);
    copyDword(&CSystemProperties::GetSyncMode, &CSystemProperties::SetSyncMode);
    copyDword(&CSystemProperties::GetImageSize, &CSystemProperties::SetImageSize);
    copyDword(&CSystemProperties::GetMailSyncWhenStartup,
              &CSystemProperties::SetMailSyncWhenStartup);
    copyString(&CSystemProperties::GetEncoding, &CSystemProperties::SetEncoding);
}

HRESULT CSystemProperties::GetLogWhenStartup(DWORD& value, HKEY root) {
    return GetDword("LogWhenStartup", value, root);
}

HRESULT CSystemProperties::GetDrive(std::string& value, HKEY root) {
    ReadKey key(root);
    if (!key.Get())
        return E_FAIL;
    std::string v;
    if (!ReadString(key.Get(), "Drive", kDriveLength, v)) {
        SetDrive(std::string());
        v.clear();
    }
    value = std::move(v);
    return S_OK;
}

HRESULT CSystemProperties::GetDnDConfirmation(DWORD& value, HKEY root) {
    return GetDword("DnDConfirmation", value, root);
}

HRESULT CSystemProperties::GetMountWhenStartup(DWORD& value, HKEY root) {
    return GetDword("MountWhenStartup", value, root);
}

HRESULT CSystemProperties::GetImage(std::string& value, HKEY root) {
    return GetString("Image", kImageLength, value, root);
}

HRESULT CSystemProperties::GetProgressUsed(DWORD& value, HKEY root) {
    std::lock_guard lock(progressUsedMutex_);
    if (progressUsedRead_) {
        value = progressUsedCache_;
        return S_OK;
    }
    progressUsedRead_ = TRUE;
    DWORD v = 0;
    if (FAILED(GetDword("ProgressUsed", v, root)))
        return E_FAIL;
    progressUsedCache_ = v;
    value = v;
    return S_OK;
}

HRESULT CSystemProperties::GetSyncOnExit(DWORD& value, HKEY root) {
    return GetDword("SyncOnExit", value, root);
}

HRESULT CSystemProperties::GetSyncTime(DWORD& value, HKEY root) {
    return GetDword("SyncTime", value, root);
}

HRESULT CSystemProperties::GetSyncMode(DWORD& value, HKEY root) {
    return GetDword("SyncMode", value, root);
}

HRESULT CSystemProperties::GetImageSize(DWORD& value, HKEY root) {
    return GetDword("ImageSize", value, root);
}

HRESULT CSystemProperties::GetMailSyncWhenStartup(DWORD& value, HKEY root) {
    return GetDword("MailSyncWhenStartup", value, root);
}

HRESULT CSystemProperties::GetRefresh(const char* name, DWORD defaultValue, DWORD& value,
                                      HKEY root) {
    RegKey key;
    if (key.Open(root, kKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD v = 0;
    if (!ReadDword(key.Get(), name, v)) {
        key.SetDWORD(name, defaultValue); // the default holds even when this fails
        v = defaultValue;
    }
    value = v;
    return S_OK;
}

HRESULT CSystemProperties::GetRootRefresh(DWORD& value, HKEY root) {
    return GetRefresh("RootRefresh", kDefaultRootRefresh, value, root);
}

HRESULT CSystemProperties::GetFolderRefresh(DWORD& value, HKEY root) {
    return GetRefresh("FolderRefresh", kDefaultFolderRefresh, value, root);
}

HRESULT CSystemProperties::GetLockRefresh(DWORD& value, HKEY root) {
    return GetRefresh("LockRefresh", kDefaultLockRefresh, value, root);
}

HRESULT CSystemProperties::GetEncoding(std::string& value, HKEY root) {
    return GetString("Encoding", kEncodingLength, value, root);
}

HRESULT CSystemProperties::GetProgressUsedAutoSync(DWORD& value, HKEY root) {
    return GetDword("ProgressUsedAutoSync", value, root);
}

HRESULT CSystemProperties::SetLogWhenStartup(DWORD value) {
    return Result(WriteDword("LogWhenStartup", value));
}

HRESULT CSystemProperties::SetDrive(const std::string& value) {
    return Result(WriteString("Drive", value));
}

HRESULT CSystemProperties::SetDnDConfirmation(DWORD value) {
    return Result(WriteDword("DnDConfirmation", value));
}

HRESULT CSystemProperties::SetMountWhenStartup(DWORD value) {
    return Result(WriteDword("MountWhenStartup", value));
}

HRESULT CSystemProperties::SetImage(const std::string& value) {
    return Result(WriteString("Image", value));
}

HRESULT CSystemProperties::SetProgressUsed(DWORD value) {
    return Result(WriteDword("ProgressUsed", value));
}

HRESULT CSystemProperties::SetSyncOnExit(DWORD value) {
    return Result(WriteDword("SyncOnExit", value));
}

HRESULT CSystemProperties::SetSyncTime(DWORD value) {
    return Result(WriteDword("SyncTime", value));
}

HRESULT CSystemProperties::SetSyncMode(DWORD value) {
    return Result(WriteDword("SyncMode", value));
}

HRESULT CSystemProperties::SetImageSize(DWORD value) {
    return Result(WriteDword("ImageSize", value));
}

HRESULT CSystemProperties::SetMailSyncWhenStartup(DWORD value) {
    return Result(WriteDword("MailSyncWhenStartup", value));
}

HRESULT CSystemProperties::SetEncoding(const std::string& value) {
    return Result(WriteString("Encoding", value));
}

HRESULT CSystemProperties::SetProgressUsedAutoSync(DWORD value) {
    return Result(WriteDword("ProgressUsedAutoSync", value));
}

void CSystemProperties::ResetUserSettings() {
    RegKey key;
    if (key.Open(HKEY_CURRENT_USER, kKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
        return;
    for (const char* name : {"MountWhenStartup", "ProgressUsed", "SyncOnExit", "SyncTime",
                             "SyncMode", "FolderRefresh", "LockRefresh", "MailSyncWhenStartup",
                             "RootRefresh", "ProgressUsedAutoSync", "ImageSize", "DnDConfirmation"})
        key.DeleteValue(name); // an absent value is no error
}

} // namespace kestrune
