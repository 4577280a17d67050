#include "platform/fsd/daemon/FsdBroker.h"

#include "platform/fsd/FsdNames.h"
#include "platform/fsd/FsdSocket.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace kestrune::fsd {

pid_t ThreadGroupOf(pid_t tid) {
    if (tid <= 0) {
        return tid;
    }
    std::ifstream status("/proc/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Tgid:", 0) == 0) {
            return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
        }
    }
    return tid;
}

FsdDaemonMessage FsdBroker::Answer(DWORD code, bool ok, DWORD error) const {
    FsdDaemonMessage a;
    a.Code = code;
    a.Ok = ok ? 1 : 0;
    a.Win32Error = ok ? 0 : error;
    return a;
}

bool FsdBroker::CoveredLocked(const std::string& r1, const std::string& r2) const {
    return (!r1.empty() && roots_.count(r1) != 0) || (!r2.empty() && roots_.count(r2) != 0);
}

void FsdBroker::FinishLocked(Waiter* w, NTSTATUS status) {
    w->Status = status;
    w->Done = true;
    w->Cv.notify_all();
}

NTSTATUS FsdBroker::HandUp(const HandUpOperation& op, pid_t callerPid) {
    Waiter w;
    w.Root1 = std::string(FirstComponent(op.Path));
    if (op.Type == FsdRequestType::RenameOrMove) {
        w.Root2 = std::string(FirstComponent(op.NewPath));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_ || !started_ || paused_ || channelFd_ < 0 ||
            !CoveredLocked(w.Root1, w.Root2)) {
            return STATUS_SUCCESS;
        }
    }
    // Resolved outside the lock: it reads /proc.
    const pid_t caller = ThreadGroupOf(callerPid);

    std::u16string text = ToDrivePath(op.Path);
    if (op.Type == FsdRequestType::RenameOrMove) {
        text += u'?';
        text += ToDrivePath(op.NewPath);
    }
    w.Area = ToUtf16LeBytes(text, true);
    if (w.Area.size() > FSD_DATA_AREA_SIZE) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    w.Request.RequestType = static_cast<DWORD>(op.Type);
    w.Request.Data = 1;
    w.Request.DataLength = static_cast<DWORD>(w.Area.size());
    w.Request.IsDirectory = op.IsDirectory ? 1 : 0;
    w.Request.OpenExisting = op.OpenExisting ? 1 : 0;

    std::unique_lock<std::mutex> lock(mutex_);
    // Checked again: the state may have changed while the lock was free.
    if (shutdown_ || !started_ || paused_ || channelFd_ < 0 || !CoveredLocked(w.Root1, w.Root2) ||
        (caller > 0 && caller == servicePid_)) {
        return STATUS_SUCCESS;
    }
    w.Request.RequestId = nextId_++;
    if (nextId_ == 0) {
        nextId_ = 1;
    }
    queue_.push_back(&w);
    DeliverLocked();
    w.Cv.wait(lock, [&] { return w.Done; });
    return w.Status;
}

void FsdBroker::DeliverLocked() {
    while (getOutstanding_ && handed_ == nullptr && !paused_ && !queue_.empty()) {
        Waiter* w = queue_.front();
        queue_.pop_front();
        if (!started_ || !CoveredLocked(w->Root1, w->Root2)) {
            FinishLocked(w, STATUS_SUCCESS); // no longer the service's: runs locally
            continue;
        }
        FsdDaemonMessage m = Answer(IOCTL_FSD_GET_REQUEST, true);
        m.Payload.resize(FSD_REQUEST_SIZE);
        std::memcpy(m.Payload.data(), &w->Request, FSD_REQUEST_SIZE);
        m.Payload.insert(m.Payload.end(), w->Area.begin(), w->Area.end());
        if (!FsdSendPacket(channelFd_, EncodeFsdDaemonMessage(m))) {
            // The service cannot be reached: act as if it had gone.
            FinishLocked(w, STATUS_SUCCESS);
            ReleaseAllLocked();
            return;
        }
        getOutstanding_ = false;
        handed_ = w;
    }
}

void FsdBroker::ReleaseAllLocked() {
    if (handed_ != nullptr) {
        FinishLocked(handed_, STATUS_SUCCESS);
        handed_ = nullptr;
    }
    for (Waiter* w : queue_) {
        FinishLocked(w, STATUS_SUCCESS);
    }
    queue_.clear();
    getOutstanding_ = false;
    channelFd_ = -1;
    servicePid_ = 0;
    started_ = false;
    paused_ = false;
    roots_.clear();
}

std::optional<FsdDaemonMessage> FsdBroker::OnMessage(const FsdPeer& peer,
                                                     const FsdClientMessage& m) {
    std::lock_guard<std::mutex> lock(mutex_);
    switch (m.Code) {
    case IOCTL_FSD_GET_REQUEST:
        if (shutdown_) {
            return Answer(m.Code, false, ERROR_NOT_READY);
        }
        if (channelFd_ >= 0 && channelFd_ != peer.Fd) {
            return Answer(m.Code, false, ERROR_BUSY); // one request channel at a time
        }
        channelFd_ = peer.Fd;
        servicePid_ = peer.Pid;
        if (handed_ != nullptr) {
            // The service asks again without answering: the operation fails
            // rather than being handed up twice.
            FinishLocked(handed_, STATUS_UNSUCCESSFUL);
            handed_ = nullptr;
        }
        getOutstanding_ = true;
        DeliverLocked();
        return std::nullopt;

    case IOCTL_FSD_COMPLETE_REQUEST: {
        if (peer.Fd != channelFd_ || handed_ == nullptr) {
            return Answer(m.Code, false, ERROR_INVALID_HANDLE);
        }
        if (m.Payload.size() < FSD_REQUEST_SIZE) {
            return Answer(m.Code, false, ERROR_INVALID_PARAMETER);
        }
        FsdRequest reply;
        std::memcpy(&reply, m.Payload.data(), FSD_REQUEST_SIZE);
        if (reply.RequestId != handed_->Request.RequestId) {
            return Answer(m.Code, false, ERROR_INVALID_PARAMETER);
        }
        FinishLocked(handed_, reply.Status);
        handed_ = nullptr;
        return Answer(m.Code, true);
    }

    case IOCTL_FSD_START:
        started_ = true;
        paused_ = false;
        DeliverLocked();
        return Answer(m.Code, true);

    case IOCTL_FSD_STOP:
        started_ = false;
        paused_ = false;
        roots_.clear();
        // Queued operations are no longer covered: they run locally. One
        // already handed up still waits for its answer.
        for (Waiter* w : queue_) {
            FinishLocked(w, STATUS_SUCCESS);
        }
        queue_.clear();
        return Answer(m.Code, true);

    case IOCTL_FSD_PAUSE:
        paused_ = true;
        return Answer(m.Code, true);

    case IOCTL_FSD_PROBE:
        return Answer(m.Code, true);

    case IOCTL_FSD_ADD_ROOT_FOLDER: {
        std::u16string text = FromUtf16LeBytes(m.Payload.data(), m.Payload.size());
        auto utf8 = Utf16ToUtf8(text);
        if (!utf8 || utf8->size() < 2 || (*utf8)[0] != '\\' ||
            text.size() + 1 > FSD_ROOT_FOLDER_BUFFER_CHARS) {
            return Answer(m.Code, false, ERROR_INVALID_NAME);
        }
        std::string name = utf8->substr(1);
        if (!IsAcceptableDriveName(name) || name.find('/') != std::string::npos || name == "." ||
            name == "..") {
            return Answer(m.Code, false, ERROR_INVALID_NAME);
        }
        roots_.insert(name);
        return Answer(m.Code, true);
    }

    case IOCTL_FSD_SET_ENCODING: {
        std::string name;
        for (std::uint8_t c : m.Payload) {
            if (c == 0) {
                break;
            }
            name.push_back(static_cast<char>(c));
        }
        bool printable = !name.empty() && name.size() < FSD_ENCODING_BUFFER_SIZE;
        for (char c : name) {
            printable = printable && c > 0x20 && c < 0x7F;
        }
        if (!printable) {
            return Answer(m.Code, false, ERROR_INVALID_PARAMETER);
        }
        encoding_ = name;
        return Answer(m.Code, true);
    }

    default:
        return Answer(m.Code, false, ERROR_INVALID_FUNCTION);
    }
}

void FsdBroker::OnPeerClosed(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd >= 0 && fd == channelFd_) {
        ReleaseAllLocked();
    }
}

void FsdBroker::Shutdown() {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
    ReleaseAllLocked();
}

bool FsdBroker::IsStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

bool FsdBroker::IsPaused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

std::set<std::string> FsdBroker::Roots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return roots_;
}

bool FsdBroker::HasServiceChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channelFd_ >= 0;
}

std::string FsdBroker::Encoding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoding_;
}

} // namespace kestrune::fsd
