#include "kestrune/core/driver/CDriverLink.h"

#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/log/LogException.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kestrune {

CDriverLink::CDriverLink(IConnectionDisplay* display, char driveLetter,
                         std::unique_ptr<IFsdDevice> device, IDriverClock* clock)
    : display_(display), device_(std::move(device)),
      clock_(clock != nullptr ? clock : &SystemDriverClock()) {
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
        StartHeartbeat();
    } else {
        // No driver: the request loop ends at once; the object still serves
        // the tray and the COM service.
        running_ = false;
    }
}

CDriverLink::~CDriverLink() {
    CloseDevice();
    StopHeartbeat();
}

void CDriverLink::StartHeartbeat() {
    heartbeat_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(heartbeatMutex_);
        for (;;) {
            const auto interval = heartbeatInterval_;
            if (heartbeatCv_.wait_for(lock, interval, [this, interval] {
                    return heartbeatStop_ || heartbeatInterval_ != interval;
                })) {
                if (heartbeatStop_) {
                    return;
                }
                continue; // a new period starts now
            }
            lock.unlock();
            device_->Control(IOCTL_FSD_HEARTBEAT, nullptr, 0, 0);
            lock.lock();
        }
    });
}

void CDriverLink::SetHeartbeatInterval(std::chrono::milliseconds interval) {
    {
        std::lock_guard<std::mutex> lock(heartbeatMutex_);
        heartbeatInterval_ = interval;
    }
    heartbeatCv_.notify_all();
}

void CDriverLink::StopHeartbeat() {
    {
        std::lock_guard<std::mutex> lock(heartbeatMutex_);
        heartbeatStop_ = true;
    }
    heartbeatCv_.notify_all();
    if (heartbeat_.joinable() && heartbeat_.get_id() != std::this_thread::get_id()) {
        heartbeat_.join();
    }
}

std::string CDriverLink::GetRootPath() const {
    std::lock_guard<std::mutex> lock(rootPathMutex_);
    return rootPath_;
}

void CDriverLink::SetDriveLetter(char letter) {
    std::lock_guard<std::mutex> lock(rootPathMutex_);
    rootPath_ = letter != 0 ? std::string(1, letter) + ":" : std::string();
}

void CDriverLink::SetRunning(BOOL running) {
    running_ = running != FALSE;
    if (!running_ && device_) {
        device_->Interrupt(); // the loop notices at once instead of at its next poll
    }
}

void CDriverLink::CountServed(DWORD requestType) {
    std::lock_guard<std::mutex> lock(servedMutex_);
    ++served_[requestType];
}

std::uint64_t CDriverLink::GetServedCount(DWORD requestType) const {
    std::lock_guard<std::mutex> lock(servedMutex_);
    const auto it = served_.find(requestType);
    return it != served_.end() ? it->second : 0;
}

// --- control codes ---

BOOL CDriverLink::GetRequest(FsdIo& io) {
    return device_ ? device_->GetRequest(io) : FALSE;
}

BOOL CDriverLink::CompleteRequest(FsdIo& io, const FsdRequest& reply) {
    return device_ ? device_->CompleteRequest(io, reply) : FALSE;
}

BOOL CDriverLink::Start() {
    return device_ ? device_->Control(IOCTL_FSD_START, nullptr, 0, 0) : FALSE;
}

BOOL CDriverLink::Stop() {
    return device_ ? device_->Control(IOCTL_FSD_STOP, nullptr, 0, 0) : FALSE;
}

BOOL CDriverLink::Pause() {
    if (device_ && dispatching_.load() == std::this_thread::get_id()) {
        ++heldPauses_;
        return TRUE;
    }
    return device_ ? device_->Control(IOCTL_FSD_PAUSE, nullptr, 0, 0) : FALSE;
}

BOOL CDriverLink::Resume() {
    // Only the serving thread's own pauses are held back, so only that
    // thread may take one off the count.
    if (dispatching_.load() == std::this_thread::get_id() && heldPauses_.load() > 0) {
        --heldPauses_;
        return TRUE;
    }
    return Start();
}

BOOL CDriverLink::AddRootFolder(const std::string& name) {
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

bool CDriverLink::IsDeviceOpen() const {
    return device_ && device_->IsOpen();
}

void CDriverLink::CloseDevice() {
    StopHeartbeat();
    if (device_ && device_->IsOpen()) {
        device_->Control(IOCTL_FSD_STOP, nullptr, 0, 0);
        device_->CancelIo();
        device_->Close();
    }
}

// --- the request loop ---

namespace {

// "Delete of \P\a.txt": what a request asked for, for the log.
std::string DescribeRequest(const FsdRequest& request, const std::u16string& path16) {
    const std::string path = Utf16ToUtf8Lossy(path16);
    switch (static_cast<FsdRequestType>(request.RequestType)) {
    case FsdRequestType::FolderQuery:
        return "Listing of " + path;
    case FsdRequestType::CreateOrOpen:
        return (request.IsDirectory    ? "Creation of folder "
                : request.OpenExisting ? "Opening of "
                                       : "Creation of ") +
               path;
    case FsdRequestType::Delete:
        return "Delete of " + path;
    case FsdRequestType::ContentUpdate:
        return "Update of " + path;
    case FsdRequestType::RenameOrMove: {
        const std::size_t mark = path.find('?');
        return mark == std::string::npos
                   ? "Rename of " + path
                   : "Rename of " + path.substr(0, mark) + " to " + path.substr(mark + 1);
    }
    default:
        return "Request " + std::to_string(request.RequestType) + " of " + path;
    }
}

} // namespace

NTSTATUS CDriverLink::Dispatch(const FsdRequest& request, const std::string& path,
                               FsdRequest& reply) {
    if (dispatcher_ == nullptr) {
        return STATUS_SUCCESS;
    }
    // While this thread serves the request, the driver hands nothing else
    // up: pauses asked meanwhile need not reach it.
    struct Serving {
        CDriverLink& link;
        explicit Serving(CDriverLink& l) : link(l) {
            link.heldPauses_ = 0;
            link.dispatching_ = std::this_thread::get_id();
        }
        ~Serving() {
            link.dispatching_ = std::thread::id();
            link.heldPauses_ = 0;
        }
    } serving(*this);
    try {
        return dispatcher_->DispatchIrj(request, path, reply);
    } catch (...) {
        LogCurrentException("RequestLoop: DispatchIrj");
        return STATUS_UNSUCCESSFUL; // the driver always gets an answer
    }
}

void CDriverLink::PrepareGet() {
    // The buffer is posted zeroed: only what the last request wrote is
    // cleared, the rest of its 64 KiB stayed zero.
    if (get_.Buffer.size() != FSD_REQUEST_BUFFER_SIZE) {
        get_.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
    } else {
        std::fill_n(get_.Buffer.begin(),
                    static_cast<std::ptrdiff_t>(std::min(get_.Filled, get_.Buffer.size())), 0);
    }
    FsdRequest posted;
    posted.Data = 1;
    posted.DataLength = FSD_DATA_AREA_SIZE;
    std::memcpy(get_.Buffer.data(), &posted, sizeof posted);
    get_.Filled = sizeof posted;
}

bool CDriverLink::PostGet() {
    PrepareGet();
    getPosted_ = GetRequest(get_) != FALSE;
    return getPosted_;
}

CDriverLink::PassEnd CDriverLink::Pass(bool pause) {
    // The pause keeps a failing post from spinning; after a served request
    // the next one is taken at once.
    if (pause) {
        clock_->Sleep(PASS_PAUSE_MS);
    }
    if (!running_) {
        return PassEnd::Stop;
    }
    if (!getPosted_ && !PostGet()) {
        return PassEnd::Idle;
    }
    FsdIo& io = get_;
    // Polled, never waited on: deferred work runs between polls while the
    // drive is quiet.
    while (io.Internal == STATUS_PENDING) {
        if (!running_) {
            return PassEnd::Stop;
        }
        if (device_->WaitIo(io, REQUEST_POLL_MS) != STATUS_PENDING) {
            break;
        }
        if (dispatcher_ != nullptr) {
            dispatcher_->RunDeferredWork();
        }
    }
    getPosted_ = false;
    if (io.Internal != STATUS_SUCCESS) {
        return PassEnd::Idle; // the post failed; the next pass posts anew
    }

    FsdRequest request;
    std::memcpy(&request, io.Buffer.data(), sizeof request);
    FsdRequest reply = MakeFsdReply(request, STATUS_SUCCESS);
    const std::u16string path16 = ReadFsdRequestPath(request, io.Buffer.data() + FSD_REQUEST_SIZE,
                                                     io.Buffer.size() - FSD_REQUEST_SIZE);
    const auto path = Utf16ToUtf8(path16);
    // The driver may have given up on the request while it waited here (the
    // engine was stopped past the driver's bound, or the user's call was
    // interrupted): its caller was told it failed, so it must not happen now.
    const bool dropped = device_->GaveUp(request.RequestId);
    if (dropped) {
        reply.Status = STATUS_CANCELLED;
        CApplicationLog::Instance().Write("REQUEST: Dropped %s: its caller was told it failed.",
                                          DescribeRequest(request, path16).c_str());
    } else {
        reply.Status = path ? Dispatch(request, *path, reply) : STATUS_OBJECT_NAME_INVALID;
    }
    lastActivity_ = clock_->Now();
    CountServed(request.RequestType);

    // The next request is asked for with this answer, before the answer is
    // acknowledged. Whether the driver gave up on this request meanwhile,
    // the acknowledgement says.
    FsdIo done;
    PrepareGet();
    BOOL nextPosted = FALSE;
    const BOOL answered =
        device_ ? device_->CompleteAndGetRequest(done, reply, get_, &nextPosted) : FALSE;
    getPosted_ = nextPosted != FALSE;
    if (!answered) {
        return PassEnd::Idle;
    }
    if (dispatcher_ != nullptr && !dropped) {
        try {
            dispatcher_->AfterReply();
        } catch (...) {
            LogCurrentException("RequestLoop: AfterReply");
        }
    }
    while (done.Internal == STATUS_PENDING) {
        if (!running_) {
            return PassEnd::Stop;
        }
        device_->WaitIo(done, REPLY_POLL_MS);
    }
    if (!dropped && NT_SUCCESS(reply.Status) && done.Internal == STATUS_SUCCESS &&
        done.Win32Error == ERROR_OPERATION_ABORTED) {
        CApplicationLog::Instance().Write("REQUEST: %s completed after its caller was told it "
                                          "failed.",
                                          DescribeRequest(request, path16).c_str());
    }
    return done.Internal == STATUS_SUCCESS ? PassEnd::Served : PassEnd::Idle;
}

void CDriverLink::RequestLoop() {
    bool pause = true;
    while (running_) {
        try {
            const PassEnd end = Pass(pause);
            if (end == PassEnd::Stop) {
                break;
            }
            pause = end != PassEnd::Served;
        } catch (...) {
            // The pass is dropped; the next one starts afresh.
            LogCurrentException("RequestLoop");
            pause = true;
        }
    }
    Shutdown();
}

BOOL CDriverLink::Shutdown() {
    if (dispatcher_ != nullptr) {
        try {
            dispatcher_->OnShutdown();
        } catch (...) {
            // The device is closed all the same.
            LogCurrentException("Shutdown");
        }
    }
    CloseDevice();
    return TRUE;
}

BOOL CDriverLink::CheckIdle(CDriverLink* driver, IShutdownCounter* counter) {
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

void CloseDriverDevice(CDriverLink* driver) {
    try {
        if (driver != nullptr) {
            driver->CloseDevice();
        }
    } catch (...) {
        LogCurrentException("CloseDriverDevice");
    }
}

} // namespace kestrune
