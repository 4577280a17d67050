#include "kestrune/phone/nokdriver/CNokFileDeviceDriver.h"

#include <algorithm>

#include "common/filefind/CFileFind.h"
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/progress/ProgressDialogList.h"
#include "kestrune/core/rootfolders/FolderNames.h"
#include "kestrune/core/rootfolders/GuidString.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/status/ErrorBox.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaModulePath.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/win/Utf.h"

namespace kestrune {

std::unique_ptr<CNokFileDeviceDriver> CNokFileDeviceDriver::Create(IConnectionDisplay* display,
                                                                   char driveLetter,
                                                                   NokDriverOptions options) {
    auto driver = std::make_unique<CNokFileDeviceDriver>(display, driveLetter, std::move(options));
    if (!driver->StartPhones()) {
        return nullptr; // the destructor closes and terminates what was opened
    }
    return driver;
}

CNokFileDeviceDriver::CNokFileDeviceDriver(IConnectionDisplay* display, char driveLetter,
                                           NokDriverOptions options)
    : CFileDeviceDriver(display, driveLetter, std::move(options.Services)),
      options_(std::move(options)) {}

CNokFileDeviceDriver::~CNokFileDeviceDriver() {
    // No notification may reach the object once it is going: the sink is
    // unregistered (which waits for one in progress) before the device
    // manager closes.
    if (sink_ && sinkRegistered_) {
        api_.CONARegisterDMNotifyIF(deviceManager_, CONA_UNREGISTER, sink_.get());
        sinkRegistered_ = false;
    }
    if (deviceManager_ != 0) {
        api_.CONACloseDM(deviceManager_);
        deviceManager_ = 0;
    }
    TerminateApis();
    sink_.reset();

    // The base keeps plain pointers to the trees and file systems that die
    // here: take them out first.
    {
        const EngineLock engine = GetEngineState().LockEngine();
        std::lock_guard<std::mutex> lock(tableMutex_);
        auto& roots = GetEngineState().GetRootFolderTable(engine);
        auto& list = GetFileSystems(engine);
        for (const Phone& phone : phones_) {
            for (auto it = roots.begin(); it != roots.end();) {
                it = it->second == phone.map.get() ? roots.erase(it) : std::next(it);
            }
            list.erase(std::remove(list.begin(), list.end(), phone.fs.get()), list.end());
        }
        table_.clear();
        phones_.clear();
    }
}

void CNokFileDeviceDriver::TerminateApis() {
    if (dmInit_) {
        api_.DMAPI_Terminate(0);
        dmInit_ = false;
    }
    if (cfInit_) {
        api_.CFAPI_Terminate(0);
        cfInit_ = false;
    }
    if (fsInit_) {
        api_.FSAPI_Terminate(0);
        fsInit_ = false;
    }
}

// --- start ---

BOOL CNokFileDeviceDriver::StartPhones() {
    OnStart();
    const BOOL result = InitializeConnectivity();
    if (result) {
        RestorePhoneDrives();
        RegisterDeviceNotify();
    }
    return result;
}

BOOL CNokFileDeviceDriver::InitializeConnectivity() {
    CApplicationLog& log = CApplicationLog::Instance();
    std::string module = options_.ModulePath;
    if (module.empty()) {
        module = ConaModulePath();
    }
    // A module that cannot be loaded answers every call as not initialised,
    // so the failure below reports it.
    api_.Load(module);

    std::uint32_t result = api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0);
    int reached = 1; // how many of the three were tried
    if (result == CONA_OK) {
        dmInit_ = true;
        log.Write("STARTUP: DM API initialized");
        reached = 2;
        result = api_.FSAPI_Initialize(CONA_FSAPI_VERSION, 0);
        if (result == CONA_OK) {
            fsInit_ = true;
            log.Write("STARTUP: FS API initialized");
            reached = 3;
            result = api_.CFAPI_Initialize(CONA_CFAPI_VERSION, 0);
            if (result == CONA_OK) {
                cfInit_ = true;
                log.Write("STARTUP: CF API initialized");
            }
        }
    }
    if (result != CONA_OK) {
        // The one that failed and those before it, the last first.
        if (reached >= 3) {
            api_.CFAPI_Terminate(0);
        }
        if (reached >= 2) {
            api_.FSAPI_Terminate(0);
        }
        api_.DMAPI_Terminate(0);
        dmInit_ = fsInit_ = cfInit_ = false;
        log.Write("STARTUP: Failed to initialize mobile connectivity layer (%x)!", result);
        ShowErrorTextAsync("Failed to initialize mobile connectivity layer");
        return FALSE;
    }
    if (api_.CONAOpenDM(&deviceManager_) != CONA_OK) {
        deviceManager_ = 0;
        return FALSE;
    }
    return TRUE;
}

CNokFileSystem* CNokFileDeviceDriver::MakePhone(const std::string& name,
                                                const std::string& serial) {
    std::string guid;
    CreateGuidString(guid);
    Phone phone;
    phone.map = std::make_unique<CFileSystemMap>(guid, this);
    phone.fs =
        std::make_unique<CNokFileSystem>(phone.map.get(), name, deviceManager_, serial, &api_);
    phone.map->SetFileSystem(phone.fs.get());
    CNokFileSystem* fs = phone.fs.get();
    {
        const EngineLock engine = GetEngineState().LockEngine();
        GetFileSystems(engine).push_back(fs);
        std::lock_guard<std::mutex> lock(tableMutex_);
        phones_.push_back(std::move(phone));
    }
    return fs;
}

void CNokFileDeviceDriver::DropPhone(CNokFileSystem* fs) {
    const EngineLock engine = GetEngineState().LockEngine();
    auto& list = GetFileSystems(engine);
    list.erase(std::remove(list.begin(), list.end(), fs), list.end());
    std::lock_guard<std::mutex> lock(tableMutex_);
    phones_.erase(std::remove_if(phones_.begin(), phones_.end(),
                                 [fs](const Phone& phone) { return phone.fs.get() == fs; }),
                  phones_.end());
}

void CNokFileDeviceDriver::SetTableEntry(const std::string& serial, CNokFileSystem* fs) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    for (auto& entry : table_) {
        if (entry.first == serial) {
            entry.second = fs;
            return;
        }
    }
    table_.emplace_back(serial, fs);
}

CNokFileSystem* CNokFileDeviceDriver::LookUpLocked(const std::string& serial) {
    for (auto& entry : table_) {
        if (entry.first == serial) {
            return entry.second;
        }
    }
    // A serial longer than a root record holds was restored from the drive
    // as far as the record kept it: that entry is this phone.
    if (Utf16Length(serial) < SYNC_RECORD_PHONE_SERIAL_CHARS) {
        return nullptr;
    }
    SyncRecord cut;
    cut.SetPhoneSerial(serial);
    const std::string kept = cut.GetPhoneSerial();
    for (auto& entry : table_) {
        if (entry.first == kept) {
            entry.first = serial;
            entry.second->SetSerial(serial);
            return entry.second;
        }
    }
    return nullptr;
}

CNokFileSystem* CNokFileDeviceDriver::FindPhone(const std::string& serial) {
    std::lock_guard<std::mutex> lock(tableMutex_);
    for (auto& entry : table_) {
        if (entry.first == serial) {
            return entry.second;
        }
    }
    return nullptr;
}

std::vector<std::pair<std::string, CNokFileSystem*>> CNokFileDeviceDriver::GetPhones() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    return table_;
}

void CNokFileDeviceDriver::RestorePhoneDrives() {
    const std::string root = GetRootPath();
    if (root.empty()) {
        return;
    }
    CFileFind find;
    BOOL more = find.FindFile((root + "\\*.*").c_str());
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots() || !find.IsDirectory()) {
            continue;
        }
        SyncRecord record;
        if (!ReadSyncRecord(find.GetFilePath(), &record, TRUE) ||
            record.Kind != SyncRecordKind::RootFolder) {
            continue;
        }
        const std::string serial = record.GetPhoneSerial();
        CNokFileSystem* fs = MakePhone(find.GetFileName(), serial);
        fs->RemoveTransferLeftovers();
        // The folder exists: it enters the root-folder table offline, and
        // the driver is told only when the phone connects.
        if (!AddFileSystem(*this, fs, &record, FALSE, FALSE)) {
            DropPhone(fs);
            continue;
        }
        SetTableEntry(serial, fs);
    }
}

BOOL CNokFileDeviceDriver::RegisterDeviceNotify() {
    sink_ = std::make_unique<CMobileConnectedEventHandler>(this, deviceManager_);
    // Registered before the first listing, so a phone that arrives while the
    // phones are listed is not missed.
    sinkRegistered_ =
        api_.CONARegisterDMNotifyIF(deviceManager_, CONA_REGISTER, sink_.get()) == CONA_OK;
    sink_->ListAllPhones();
    return sinkRegistered_ ? TRUE : FALSE;
}

// --- phones coming and going ---

void CNokFileDeviceDriver::DeviceConnected(const std::string& serial,
                                           const std::string& friendlyName) {
    std::lock_guard<std::recursive_mutex> connect(connectMutex_);
    CNokFileSystem* fs = nullptr;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        fs = LookUpLocked(serial);
    }
    if (fs != nullptr) {
        // A known phone keeps the folder and name it was first given.
        if (fs->IsOffline()) {
            if (!RegisterRootFolder(*this, fs)) {
                return; // refused by the driver: logged and shown, not served
            }
            fs->SetOffline(FALSE);
        }
    } else {
        // The folder name: the friendly name cleaned so that it stays one
        // folder below the drive root, else the serial; when that folder is
        // taken the root-folder table gives the phone a numbered one of its
        // own, which its record keeps across restarts.
        const std::string name =
            MakeFolderName(friendlyName, MakeFolderName(serial, kFallbackPhoneFolderName));
        fs = MakePhone(name, serial);
        SyncRecord record;
        record.Kind = SyncRecordKind::RootFolder;
        record.SetPhoneSerial(serial);
        if (!AddFileSystem(*this, fs, &record, TRUE, TRUE)) {
            // Logged and shown in the status by the root folders; the phone
            // is not served, and its next connection tries again.
            DropPhone(fs);
            return;
        }
        SetTableEntry(serial, fs);
        CApplicationLog::Instance().Write("CONNECT: Connected to %s, exploring mobile memory...",
                                          fs->GetName()->c_str());
        fs->SetOffline(FALSE);
    }
    UpdateConnectionStatus();
}

void CNokFileDeviceDriver::DeviceRemoved(const std::string& serial) {
    std::lock_guard<std::recursive_mutex> connect(connectMutex_);
    CNokFileSystem* fs = FindPhone(serial);
    if (fs != nullptr) {
        fs->SetOffline(TRUE);
        PhoneDisconnected(fs);
    }
    UpdateConnectionStatus();
}

void CNokFileDeviceDriver::PhoneDisconnected(IFileSystem* fileSystem) {
    if (fileSystem == nullptr) {
        return;
    }
    const std::string name = *fileSystem->GetName();
    CApplicationLog::Instance().Write("SYSTEM: %s disconnected.", name.c_str());
    IConnectionDisplay* display = GetConnectionDisplay();
    std::string text;
    if (IsAnyPhoneOnline()) {
        text = " - Disconnected " + name;
    } else {
        if (display != nullptr) {
            display->SetDisconnected();
        }
        text = " - No Phone connected.";
    }
    if (display != nullptr) {
        display->SetStatusText(text);
        display->SetBusy(FALSE);
    }
    RemoveFileSystem(*this, fileSystem);
    CloseAllProgressDialogs();
}

BOOL CNokFileDeviceDriver::IsAnyPhoneOnline() {
    std::lock_guard<std::mutex> lock(tableMutex_);
    for (const auto& entry : table_) {
        if (!entry.second->IsOffline()) {
            return TRUE;
        }
    }
    return FALSE;
}

void CNokFileDeviceDriver::UpdateConnectionStatus() {
    std::string names;
    {
        std::lock_guard<std::mutex> lock(tableMutex_);
        for (const auto& entry : table_) {
            if (entry.second->IsOffline()) {
                continue;
            }
            if (!names.empty()) {
                names += ", ";
            }
            names += *entry.second->GetName();
        }
    }
    if (IConnectionDisplay* display = GetConnectionDisplay()) {
        display->SetStatusText(names.empty() ? std::string() : " - " + names);
    }
}

} // namespace kestrune
