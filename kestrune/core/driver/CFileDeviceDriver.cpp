#include "kestrune/core/driver/CFileDeviceDriver.h"

#include "kestrune/core/dispatch/DispatchIrj.h"
#include "kestrune/core/ifilesystem/IFileSystem.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/win/Utf.h"

#include <cstring>
#include <ctime>

namespace kestrune {

namespace {

// 19 June 2000 09:30:00 local time, with the zone's own daylight rule.
CTime MakeFailedCopyTime() {
    std::tm tm{};
    tm.tm_year = 2000 - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 19;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_isdst = -1;
    return CTime(static_cast<std::int64_t>(std::mktime(&tm)));
}

} // namespace

CFileDeviceDriver::CFileDeviceDriver(IConnectionDisplay* display, char driveLetter,
                                     Services services)
    : display_(display), device_(std::move(services.Device)),
      clock_(services.Clock != nullptr ? services.Clock : &SystemDriverClock()),
      timers_(services.Timers), failedCopyTime_(MakeFailedCopyTime()), queues_(&engineLock_) {
    SetDriveLetter(driveLetter);
    if (display_ != nullptr) {
        display_->SetDisconnected();
    }
    lastActivity_ = clock_->Now();

    if (!device_) {
        device_ = FsdSocketDevice::Open();
    }
    if (device_ && device_->IsOpen()) {
        device_->CancelIo();
        Start();
    } else {
        // No driver: the request loop ends at once; the object still serves
        // the tray and the COM service.
        running_ = false;
    }

    DWORD period = 0;
    if (!services.ReadLockRefresh || !services.ReadLockRefresh(period)) {
        period = DEFAULT_LOCK_REFRESH_MS;
    }
    if (period < 1000) {
        // A tiny period would rewrite the phone's lock file many times a
        // second.
        period = DEFAULT_LOCK_REFRESH_MS;
    }
    if (timers_ != nullptr) {
        lockTimer_ = timers_->SetTimer(period, [this] { RefreshLocks(); });
    }
}

CFileDeviceDriver::~CFileDeviceDriver() {
    if (timers_ != nullptr && lockTimer_ != 0) {
        timers_->KillTimer(lockTimer_);
    }
    CloseDevice();
    // The queues and the pending command die with their members.
}

std::string CFileDeviceDriver::GetRootPath() const {
    std::lock_guard<std::mutex> lock(rootPathMutex_);
    return rootPath_;
}

void CFileDeviceDriver::SetDriveLetter(char letter) {
    std::lock_guard<std::mutex> lock(rootPathMutex_);
    rootPath_ = letter != 0 ? std::string(1, letter) + ":" : std::string();
}

void CFileDeviceDriver::SetRunning(BOOL running) {
    running_ = running != FALSE;
    if (!running_ && device_) {
        device_->Interrupt(); // the loop notices at once instead of at its next poll
    }
}

// --- control codes ---

BOOL CFileDeviceDriver::GetRequest(FsdIo& io) {
    return device_ ? device_->GetRequest(io) : FALSE;
}

BOOL CFileDeviceDriver::CompleteRequest(FsdIo& io, const FsdRequest& reply) {
    return device_ ? device_->CompleteRequest(io, reply) : FALSE;
}

BOOL CFileDeviceDriver::Start() {
    return device_ ? device_->Control(IOCTL_FSD_START, nullptr, 0, 0) : FALSE;
}

BOOL CFileDeviceDriver::Stop() {
    return device_ ? device_->Control(IOCTL_FSD_STOP, nullptr, 0, 0) : FALSE;
}

BOOL CFileDeviceDriver::Pause() {
    return device_ ? device_->Control(IOCTL_FSD_PAUSE, nullptr, 0, 0) : FALSE;
}

BOOL CFileDeviceDriver::Resume() {
    return Start();
}

BOOL CFileDeviceDriver::AddRootFolder(const std::string& name) {
    auto text = Utf8ToUtf16("\\" + name);
    if (!device_ || !text || text->size() + 1 > FSD_ROOT_FOLDER_BUFFER_CHARS) {
        return FALSE;
    }
    std::vector<char16_t> buffer(FSD_ROOT_FOLDER_BUFFER_CHARS, 0);
    std::memcpy(buffer.data(), text->data(), text->size() * sizeof(char16_t));
    // The length passed is the string's in characters, not its bytes.
    return device_->Control(IOCTL_FSD_ADD_ROOT_FOLDER, buffer.data(),
                            buffer.size() * sizeof(char16_t), static_cast<DWORD>(text->size()));
}

bool CFileDeviceDriver::IsDeviceOpen() const {
    return device_ && device_->IsOpen();
}

void CFileDeviceDriver::CloseDevice() {
    if (device_ && device_->IsOpen()) {
        device_->Control(IOCTL_FSD_STOP, nullptr, 0, 0);
        device_->CancelIo();
        device_->Close();
    }
}

// --- queues ---

void CFileDeviceDriver::QueueEaUpdate(std::unique_ptr<IFileCommand> command) {
    queues_.QueueEaUpdate(std::move(command));
}

void CFileDeviceDriver::QueueFileCommand(std::unique_ptr<IFileCommand> command) {
    queues_.QueueFileCommand(std::move(command));
}

void CFileDeviceDriver::ProcessCommands() {
    queues_.ProcessCommands();
}

std::unique_ptr<IFileCommand>
CFileDeviceDriver::ExchangePendingDriveSync(std::unique_ptr<IFileCommand> command) {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    std::swap(pendingDriveSync_, command);
    return command;
}

BOOL CFileDeviceDriver::HasPendingDriveSync() const {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return pendingDriveSync_ ? TRUE : FALSE;
}

void CFileDeviceDriver::RunPendingDriveSync() {
    // Taken out of the slot first, so a new request replacing it meanwhile
    // neither frees the running command nor is lost.
    std::unique_ptr<IFileCommand> command = ExchangePendingDriveSync(nullptr);
    if (command) {
        std::lock_guard<std::recursive_mutex> lock(engineLock_);
        command->Execute();
    }
}

void CFileDeviceDriver::RefreshLocks() {
    std::lock_guard<std::recursive_mutex> lock(engineLock_);
    for (auto& [name, map] : rootFolders_) {
        IFileSystem* fs = map != nullptr ? map->GetFileSystem() : nullptr;
        if (fs != nullptr && !fs->IsOffline()) {
            fs->RefreshLock();
        }
    }
}

NTSTATUS CFileDeviceDriver::DispatchIrj(const FsdRequest& request, const std::string& path) {
    return DispatchDriverRequest(*this, request, path);
}

// --- the request loop ---

bool CFileDeviceDriver::Pass() {
    clock_->Sleep(PASS_PAUSE_MS);
    if (!running_) {
        return false;
    }
    FsdIo io;
    io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
    FsdRequest posted;
    posted.Data = 1;
    posted.DataLength = FSD_DATA_AREA_SIZE;
    std::memcpy(io.Buffer.data(), &posted, sizeof posted);
    if (!GetRequest(io)) {
        return true;
    }
    // Polled, never waited on: queued commands and the pending drive sync
    // run between polls while the drive is quiet.
    while (io.Internal == STATUS_PENDING) {
        if (!running_) {
            return false;
        }
        if (device_->WaitIo(io, REQUEST_POLL_MS) != STATUS_PENDING) {
            break;
        }
        ProcessCommands();
        RunPendingDriveSync();
    }
    if (io.Internal != STATUS_SUCCESS) {
        return true; // the post failed; the next pass posts anew
    }

    FsdRequest request;
    std::memcpy(&request, io.Buffer.data(), sizeof request);
    FsdRequest reply = MakeFsdReply(request, STATUS_SUCCESS);
    const std::u16string path16 = ReadFsdRequestPath(request, io.Buffer.data() + FSD_REQUEST_SIZE,
                                                     io.Buffer.size() - FSD_REQUEST_SIZE);
    const auto path = Utf16ToUtf8(path16);
    if (!path) {
        reply.Status = STATUS_OBJECT_NAME_INVALID;
    } else {
        try {
            reply.Status = DispatchIrj(request, *path);
        } catch (...) {
            reply.Status = STATUS_UNSUCCESSFUL; // the driver always gets an answer
        }
    }
    lastActivity_ = clock_->Now();

    FsdIo done;
    if (!CompleteRequest(done, reply)) {
        return true;
    }
    while (done.Internal == STATUS_PENDING) {
        if (!running_) {
            return false;
        }
        device_->WaitIo(done, REPLY_POLL_MS);
    }
    return true;
}

void CFileDeviceDriver::RequestLoop() {
    while (running_) {
        try {
            if (!Pass()) {
                break;
            }
        } catch (...) {
            // A failed pass is dropped; the next one starts afresh.
        }
    }
    Shutdown();
}

BOOL CFileDeviceDriver::Shutdown() {
    {
        std::lock_guard<std::recursive_mutex> lock(engineLock_);
        try {
            for (auto& [name, map] : rootFolders_) {
                IFileSystem* fs = map != nullptr ? map->GetFileSystem() : nullptr;
                if (fs != nullptr) {
                    fs->NotifyDisconnected();
                }
            }
        } catch (...) {
            // An exception ends the walk; the rest of the shutdown still runs.
        }
        // Emptied, not destroyed: the phone link may attach a phone later,
        // and the trees belong to their file systems.
        rootFolders_.clear();
    }
    CloseDevice();
    return TRUE;
}

BOOL CFileDeviceDriver::CheckIdle(CFileDeviceDriver* driver, IShutdownCounter* counter) {
    if (driver == nullptr) {
        return TRUE;
    }
    const std::int64_t seconds = driver->clock_->Now() - driver->GetLastActivityTime();
    if (counter != nullptr) {
        if (counter->IsCancelled()) {
            return TRUE;
        }
        counter->SetPos(static_cast<int>(seconds));
    }
    driver->clock_->Sleep(100);
    return seconds > IDLE_SECONDS ? TRUE : FALSE;
}

void CloseDriverDevice(CFileDeviceDriver* driver) {
    try {
        if (driver != nullptr) {
            driver->CloseDevice();
        }
    } catch (...) {
    }
}

} // namespace kestrune
