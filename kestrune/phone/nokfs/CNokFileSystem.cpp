#include "kestrune/phone/nokfs/CNokFileSystem.h"

#include <climits>
#include <ctime>

#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/RootFolders.h"
#include "kestrune/core/settings/CSystemProperties.h"
#include "kestrune/phone/nokfs/NokMoveJournal.h"
#include "platform/conapi/ConaResultCodes.h"

namespace kestrune {

namespace {

constexpr DWORD kBalloonFlags = 1;
constexpr DWORD kBalloonTimeoutMs = 5000;

std::int32_t ReadInterval(HRESULT (CSystemProperties::*get)(DWORD&, HKEY), std::int32_t fallback) {
    DWORD value = 0;
    if ((CSystemProperties::Instance().*get)(value, HKEY_CURRENT_USER) != S_OK) {
        return fallback;
    }
    // A value beyond the signed range counts as unset: the folder refresh
    // interval steps in where an interval is not positive.
    return value > static_cast<DWORD>(INT32_MAX) ? 0 : static_cast<std::int32_t>(value);
}

} // namespace

CNokFileSystem::CNokFileSystem(CFileSystemMap* owner, const std::string& name, DMHANDLE handle,
                               const std::string& serial, ConaApi* api)
    : owner_(owner), name_(name), deviceManager_(handle), serial_(serial),
      driveMap_(std::make_shared<const DriveMap>()), api_(api) {
    DWORD dnd = 1;
    if (CSystemProperties::Instance().GetDnDConfirmation(dnd, HKEY_CURRENT_USER) != S_OK) {
        dnd = 1;
    }
    dndConfirmation_ = dnd != 0 ? TRUE : FALSE;
    rootRefresh_ = ReadInterval(&CSystemProperties::GetRootRefresh, 60);
    folderRefresh_ = ReadInterval(&CSystemProperties::GetFolderRefresh, 20);
}

CNokFileSystem::~CNokFileSystem() {
    // A search for waiting uploads still under way ends at its next entry.
    stopWaitingSearch_ = true;
}

// --- simple answers ---

int CNokFileSystem::GetConnectionState() {
    return connected_.load() ? kConnectionStateConnected : kConnectionStateDisconnected;
}

BOOL CNokFileSystem::IsOffline() {
    return connected_.load() ? FALSE : TRUE;
}

BOOL CNokFileSystem::IsConnected() {
    return connected_.load() ? TRUE : FALSE;
}

BOOL CNokFileSystem::CollectRemoteFile(const std::string&, CFileObject*) {
    return TRUE;
}

BOOL CNokFileSystem::OpenConnectionManager() {
    StartConnectionManager();
    return TRUE;
}

std::string CNokFileSystem::GetSerial() const {
    std::lock_guard<std::mutex> lock(serialMutex_);
    return serial_;
}

void CNokFileSystem::SetSerial(const std::string& serial) {
    std::lock_guard<std::mutex> lock(serialMutex_);
    serial_ = serial;
}

std::uint32_t CNokFileSystem::OpenFs(FSHANDLE* handle) const {
    std::uint32_t media = CONA_MEDIA_DEFAULT;
    std::uint32_t deviceId = 0;
    return api_->CONAOpenFS(GetSerial(), &media, handle, &deviceId);
}

IDriveEngine* CNokFileSystem::GetDriver() const {
    return owner_ != nullptr ? owner_->GetDriver() : nullptr;
}

IConnectionDisplay* CNokFileSystem::GetDisplay() const {
    IDriveEngine* driver = GetDriver();
    return driver != nullptr ? driver->GetDriverLink().GetConnectionDisplay() : nullptr;
}

std::int64_t CNokFileSystem::Now() const {
    Clock clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clock = clock_;
    }
    return clock ? clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void CNokFileSystem::SetClock(Clock clock) {
    std::lock_guard<std::mutex> lock(clockMutex_);
    clock_ = std::move(clock);
}

// --- busy indication and connection state ---

void CNokFileSystem::BeginBusy() {
    IConnectionDisplay* display = GetDisplay();
    if (connected_.load() && display != nullptr) {
        display->SetBusy(TRUE);
    }
}

void CNokFileSystem::EndBusy() {
    IConnectionDisplay* display = GetDisplay();
    if (display != nullptr) {
        display->SetBusy(FALSE);
    }
}

void CNokFileSystem::SetConnected(BOOL connected) {
    connected_ = connected != FALSE;
    // What a listing found before does not outlive the connection.
    quietListings_.Clear();
    if (connected) {
        BeginBusy();
        return;
    }
    if (IDriveEngine* driver = GetDriver()) {
        driver->UpdateConnectionStatus();
    }
    if (IConnectionDisplay* display = GetDisplay()) {
        display->ShowBalloon("Disonnected to " + name_, kBalloonFlags, kBalloonTimeoutMs);
    }
    EndBusy();
}

void CNokFileSystem::SetOffline(BOOL offline) {
    if (offline) {
        SetConnected(FALSE);
        return;
    }
    RemoveTransferLeftovers();
    SetConnected(TRUE);
    IConnectionDisplay* display = GetDisplay();
    if (display != nullptr) {
        display->SetStatusText("\nExploring mobile memory of " + name_ + " ... Please wait.");
    }
    if (SetupDriveMap()) {
        const std::string text = "Connected to " + name_;
        if (display != nullptr) {
            display->SetBusy(FALSE);
            display->SetConnected();
            display->SetStatusText(std::string());
            display->ShowBalloon(text, kBalloonFlags, kBalloonTimeoutMs);
        }
        CApplicationLog::Instance().Write("SYSTEM: %s", text.c_str());
        RefreshLock();
        // The phone's folder is opened for the user once in the object's
        // life, not at every reconnect.
        if (!explorerOpened_.exchange(true)) {
            ExploreOwnFolder();
        }
        // A move by copy cut short by the end of an earlier run leaves no
        // part of its copy; what waited for the phone goes now: what this
        // run knows of, what the records on the drive say waits (an upload
        // cut short by the end of an earlier run, one that failed before a
        // quit, an edit made while the phone was away), and what was made
        // or edited on the drive while nothing took its operations.
        TakeBackCutShortMoves(*this, TransferFolder());
        ResumeWaitingUploads();
        FindWaitingUploads();
        return;
    }
    SetConnected(FALSE);
    if (display != nullptr) {
        display->ShowBalloon("Failed to connected to " + name_ + ". Please reconnect your mobile.",
                             kBalloonFlags, kBalloonTimeoutMs);
        display->SetBusy(FALSE);
    }
}

void CNokFileSystem::ExploreOwnFolder() {
    if (IDriveEngine* driver = GetDriver()) {
        ExploreFileSystem(*driver, this);
    }
}

void CNokFileSystem::NotifyDisconnected() {
    if (IConnectionDisplay* display = GetDisplay()) {
        display->SetStatusText(" - No phone connected");
        display->ShowBalloon("No phone connected", kBalloonFlags, kBalloonTimeoutMs);
    }
}

// --- sessions ---

bool CNokFileSystem::CheckSession(const CNokFsSession& session, const char* context) {
    if (session.IsOpen()) {
        return true;
    }
    LogApiError(context, session.OpenResult());
    SetConnected(FALSE);
    return false;
}

CNokFsSession::CNokFsSession(const CNokFileSystem& fs) : fs_(fs) {
    if (fs_.GetHeldFs(&handle_)) {
        open_ = held_ = true;
        return;
    }
    openResult_ = fs_.OpenFs(&handle_);
    open_ = openResult_ == CONA_OK;
}

CNokFsSession::~CNokFsSession() {
    Close();
}

std::uint32_t CNokFsSession::Close(const char* context) {
    if (!open_) {
        return CONA_OK;
    }
    open_ = false;
    if (held_) {
        return CONA_OK;
    }
    const std::uint32_t result = fs_.Api().CONACloseFS(handle_);
    if (result != CONA_OK && context != nullptr) {
        fs_.LogApiError(context, result);
    }
    return result;
}

} // namespace kestrune
