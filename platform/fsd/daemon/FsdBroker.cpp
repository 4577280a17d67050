#include "platform/fsd/daemon/FsdBroker.h"

#include "platform/fsd/FsdNames.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <sys/stat.h>

namespace kestrune::fsd {

bool IsThreadOf(pid_t tid, pid_t pid) {
    if (tid <= 0 || pid <= 0) {
        return false;
    }
    if (tid == pid) {
        return true;
    }
    // One look-up in the process's own thread list, where reading the
    // thread's status would open, read and parse a file on every hand-up.
    struct stat st {};
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid);
    return ::stat(task.c_str(), &st) == 0;
}

int HandUpResult::Errno() const {
    switch (Outcome) {
    case Kind::Local:
        return 0;
    case Kind::Answered:
        return ErrnoFromReplyStatus(Status);
    case Kind::TimedOut:
        return ETIMEDOUT;
    case Kind::Interrupted:
        return EINTR;
    }
    return EIO;
}

FsdBroker::FsdBroker() : now_([] { return Clock::now(); }) {}

FsdBroker::~FsdBroker() {
    StopWatchdog();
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

bool FsdBroker::FadingLocked(const std::string& r1, const std::string& r2,
                             Clock::time_point now) const {
    for (const std::string* r : {&r1, &r2}) {
        const auto it = r->empty() ? fading_.end() : fading_.find(*r);
        if (it != fading_.end() && now < it->second) {
            return true;
        }
    }
    return false;
}

bool FsdBroker::WaitsLocked(const std::string& r1, const std::string& r2,
                            Clock::time_point now) const {
    return (started_ && CoveredLocked(r1, r2)) || FadingLocked(r1, r2, now);
}

void FsdBroker::ReleaseUncoveredLocked(Work& work) {
    const auto now = now_();
    for (auto it = fading_.begin(); it != fading_.end();) {
        it = now < it->second ? std::next(it) : fading_.erase(it);
    }
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (WaitsLocked(it->second->Root1, it->second->Root2, now)) {
            ++it;
            continue;
        }
        SettleLocked(std::move(it->second), HandUpResult{HandUpResult::Kind::Local, 0}, work);
        it = queue_.erase(it);
    }
}

bool FsdBroker::SilentLocked(Clock::time_point now) const {
    return channel_ != 0 && (handed_ || !queue_.empty()) && now - lastLife_ > bound_;
}

FsdBroker::Executor FsdBroker::CurrentExecutor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return executor_;
}

void FsdBroker::Run(Work& work) {
    if (work.empty()) {
        return;
    }
    const Executor executor = CurrentExecutor();
    for (auto& item : work) {
        if (executor) {
            executor(std::move(item));
        } else {
            item();
        }
    }
    work.clear();
}

void FsdBroker::SettleLocked(std::unique_ptr<Waiter> w, HandUpResult result, Work& work) {
    work.push_back([settle = std::move(w->OnSettle), result] {
        if (settle) {
            settle(result);
        }
    });
}

bool FsdBroker::BuildRequest(const HandUpOperation& op, Waiter& w) {
    std::u16string text = ToDrivePath(op.Path);
    if (op.Type == FsdRequestType::RenameOrMove) {
        text += u'?';
        text += ToDrivePath(op.NewPath);
    }
    w.Area = ToUtf16LeBytes(text, true);
    if (w.Area.size() > FSD_DATA_AREA_SIZE) {
        return false;
    }
    w.Request.RequestType = static_cast<DWORD>(op.Type);
    w.Request.Data = 1;
    w.Request.DataLength = static_cast<DWORD>(w.Area.size());
    w.Request.IsDirectory = op.IsDirectory ? 1 : 0;
    w.Request.OpenExisting = op.OpenExisting ? 1 : 0;
    return true;
}

void FsdBroker::Notify(const HandUpOperation& op) {
    auto w = std::make_unique<Waiter>();
    if (!BuildRequest(op, *w)) {
        return;
    }
    Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_) {
            return;
        }
        w->Token = nextToken_++;
        if (static_cast<DWORD>(w->Token) == 0) {
            w->Token = nextToken_++; // request ids are never 0
        }
        w->Request.RequestId = static_cast<DWORD>(w->Token);
        if (notices_.size() == MAX_NOTICES) {
            notices_.pop_front();
        }
        notices_.push_back(std::move(w));
        DeliverLocked(work);
    }
    Run(work);
}

std::uint64_t FsdBroker::HandUp(const HandUpOperation& op, pid_t callerPid, Settle settle,
                                Late late) {
    auto w = std::make_unique<Waiter>();
    w->Root1 = std::string(FirstComponent(op.Path));
    if (op.Type == FsdRequestType::RenameOrMove) {
        w->Root2 = std::string(FirstComponent(op.NewPath));
    }
    bool covered = false;
    pid_t service = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        covered = !shutdown_ && channel_ != 0 && WaitsLocked(w->Root1, w->Root2, now_());
        service = servicePid_;
    }
    if (!covered) {
        settle(HandUpResult{HandUpResult::Kind::Local, 0});
        return 0;
    }
    // Resolved outside the lock: it reads /proc.
    const bool fromService = IsThreadOf(callerPid, service);

    if (!BuildRequest(op, *w)) {
        settle(HandUpResult{HandUpResult::Kind::Answered, STATUS_OBJECT_NAME_INVALID});
        return 0;
    }
    w->OnSettle = std::move(settle);
    w->OnLate = std::move(late);
    w->MayWait = op.MayWait;

    Work work;
    std::uint64_t token = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again: the state may have changed while the lock was free.
        if (shutdown_ || channel_ == 0 || !WaitsLocked(w->Root1, w->Root2, now_()) ||
            (fromService && service == servicePid_)) {
            HandUpResult local{HandUpResult::Kind::Local, 0};
            local.OwnService = fromService && service == servicePid_ && channel_ != 0;
            SettleLocked(std::move(w), local, work);
        } else if (silent_) {
            SettleLocked(std::move(w), HandUpResult{HandUpResult::Kind::TimedOut, 0}, work);
        } else {
            if (!handed_ && queue_.empty()) {
                // Silence counts while something waits: from the service's
                // last sign of life, or from now when that was earlier.
                lastLife_ = std::max(lastLife_, now_());
            }
            token = nextToken_++;
            if (static_cast<DWORD>(token) == 0) {
                token = nextToken_++; // request ids are never 0
            }
            w->Token = token;
            w->Request.RequestId = static_cast<DWORD>(token);
            queue_.emplace(token, std::move(w));
            DeliverLocked(work);
        }
    }
    // What settles here runs on this thread: the caller is a worker anyway.
    for (auto& item : work) {
        item();
    }
    return token;
}

void FsdBroker::GiveUpHandedLocked(HandUpResult result, Work& work) {
    const DWORD id = handed_->Request.RequestId;
    const bool cleanup =
        handed_->Request.RequestType == static_cast<DWORD>(FsdRequestType::LocalCreateFailed);
    abandoned_[id] = std::move(handed_->OnLate);
    SettleLocked(std::move(handed_), result, work);
    // The service is told, so that it drops the request if it has not begun
    // it: what its caller was told failed must not happen later. (Taking
    // back a create the drive could not make is no caller's, and stays.)
    if (!cleanup && sender_ && channel_ != 0) {
        FsdDaemonMessage notice = Answer(IOCTL_FSD_GAVE_UP, true);
        notice.Payload.resize(sizeof id);
        std::memcpy(notice.Payload.data(), &id, sizeof id);
        sender_(channel_, EncodeFsdDaemonMessage(notice));
    }
}

void FsdBroker::Cancel(std::uint64_t token) {
    Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = queue_.find(token);
        if (it != queue_.end()) {
            std::unique_ptr<Waiter> w = std::move(it->second);
            queue_.erase(it);
            SettleLocked(std::move(w), HandUpResult{HandUpResult::Kind::Interrupted, 0}, work);
        } else if (handed_ && handed_->Token == token) {
            GiveUpHandedLocked(HandUpResult{HandUpResult::Kind::Interrupted, 0}, work);
        }
    }
    Run(work);
}

HandUpResult FsdBroker::HandUpAndWait(const HandUpOperation& op, pid_t callerPid) {
    auto done = std::make_shared<std::promise<HandUpResult>>();
    auto result = done->get_future();
    HandUp(op, callerPid, [done](HandUpResult r) { done->set_value(r); });
    return result.get();
}

void FsdBroker::DeliverLocked(Work& work) {
    ReleaseUncoveredLocked(work);
    while (getOutstanding_ && !handed_ && !paused_ && started_) {
        // Notices first; then the oldest operation of a root served now;
        // those of a root dropped a moment ago wait for it to come back.
        std::unique_ptr<Waiter> w;
        if (!notices_.empty()) {
            w = std::move(notices_.front());
            notices_.pop_front();
        } else {
            auto next = queue_.begin();
            while (next != queue_.end() &&
                   !CoveredLocked(next->second->Root1, next->second->Root2)) {
                ++next;
            }
            if (next == queue_.end()) {
                return;
            }
            w = std::move(next->second);
            queue_.erase(next);
        }
        FsdDaemonMessage m = Answer(IOCTL_FSD_GET_REQUEST, true);
        m.Payload.resize(FSD_REQUEST_SIZE);
        std::memcpy(m.Payload.data(), &w->Request, FSD_REQUEST_SIZE);
        m.Payload.insert(m.Payload.end(), w->Area.begin(), w->Area.end());
        if (!sender_ || !sender_(channel_, EncodeFsdDaemonMessage(m))) {
            // The service cannot be reached: act as if it had gone.
            SettleLocked(std::move(w), HandUpResult{HandUpResult::Kind::Local, 0}, work);
            ReleaseAllLocked(work);
            return;
        }
        getOutstanding_ = false;
        handed_ = std::move(w);
    }
}

void FsdBroker::ReleaseAllLocked(Work& work) {
    if (handed_) {
        // The service took it and went: whether the phone deleted or renamed
        // the item is unknown. Done on the drive alone, the delete or rename
        // would be undone by the next listing (the item comes back, a moved
        // one is left twice), so the call fails and the drive keeps the item
        // until the listing shows what the phone holds.
        const auto type = static_cast<FsdRequestType>(handed_->Request.RequestType);
        const bool unknownOutcome =
            type == FsdRequestType::Delete || type == FsdRequestType::RenameOrMove;
        SettleLocked(std::move(handed_),
                     unknownOutcome
                         ? HandUpResult{HandUpResult::Kind::Answered, STATUS_UNSUCCESSFUL}
                         : HandUpResult{HandUpResult::Kind::Local, 0},
                     work);
    }
    for (auto& [token, w] : queue_) {
        SettleLocked(std::move(w), HandUpResult{HandUpResult::Kind::Local, 0}, work);
    }
    queue_.clear();
    abandoned_.clear();
    getOutstanding_ = false;
    if (channel_ != 0) {
        ++epoch_;
    }
    channel_ = 0;
    servicePid_ = 0;
    silent_ = false;
    started_ = false;
    paused_ = false;
    roots_.clear();
    fading_.clear();
}

void FsdBroker::CheckSilence() {
    Work work;
    std::size_t failed = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!fading_.empty()) {
            ReleaseUncoveredLocked(work);
        }
        if (SilentLocked(now_())) {
            // Until the service shows life again, new operations fail at once.
            silent_ = true;
            const HandUpResult timedOut{HandUpResult::Kind::TimedOut, 0};
            if (handed_) {
                GiveUpHandedLocked(timedOut, work);
                ++failed;
            }
            for (auto& [token, w] : queue_) {
                SettleLocked(std::move(w), timedOut, work);
                ++failed;
            }
            queue_.clear();
        }
    }
    if (failed != 0) {
        std::fprintf(stderr,
                     "kestrunefsd: the service has been silent too long; %zu waiting "
                     "operations failed\n",
                     failed);
    }
    Run(work);
}

void FsdBroker::StartWatchdog() {
    std::lock_guard<std::mutex> lock(watchdogMutex_);
    if (watchdog_.joinable()) {
        return;
    }
    watchdogStop_ = false;
    watchdog_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(watchdogMutex_);
        while (!watchdogCv_.wait_for(lock, std::chrono::milliseconds(100),
                                     [this] { return watchdogStop_; })) {
            lock.unlock();
            CheckSilence();
            lock.lock();
        }
    });
}

void FsdBroker::StopWatchdog() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(watchdogMutex_);
        watchdogStop_ = true;
        t = std::move(watchdog_);
    }
    watchdogCv_.notify_all();
    if (t.joinable()) {
        t.join();
    }
}

std::optional<FsdDaemonMessage> FsdBroker::OnMessage(const FsdPeer& peer,
                                                     const FsdClientMessage& m) {
    Work work;
    std::optional<FsdDaemonMessage> answer;
    bool answeredHere = false;
    Sender sender;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Whatever the service's process sends shows that it is alive.
        if (peer.Id == channel_ || (servicePid_ != 0 && peer.Pid == servicePid_)) {
            lastLife_ = now_();
            silent_ = false;
        }
        switch (m.Code) {
        case IOCTL_FSD_GET_REQUEST:
            if (shutdown_) {
                answer = Answer(m.Code, false, ERROR_NOT_READY);
                break;
            }
            if (channel_ != 0 && channel_ != peer.Id) {
                answer = Answer(m.Code, false, ERROR_BUSY); // one request channel at a time
                break;
            }
            if (channel_ != peer.Id) {
                ++epoch_;
            }
            channel_ = peer.Id;
            servicePid_ = peer.Pid;
            lastLife_ = now_();
            silent_ = false;
            if (handed_) {
                // The service asks again without answering: the operation
                // fails rather than being handed up twice.
                SettleLocked(std::move(handed_),
                             HandUpResult{HandUpResult::Kind::Answered, STATUS_UNSUCCESSFUL}, work);
            }
            abandoned_.clear(); // dropped by the service in the same way
            getOutstanding_ = true;
            DeliverLocked(work);
            break;

        case IOCTL_FSD_COMPLETE_REQUEST: {
            if (peer.Id != channel_) {
                answer = Answer(m.Code, false, ERROR_INVALID_HANDLE);
                break;
            }
            if (m.Payload.size() < FSD_REQUEST_SIZE) {
                answer = Answer(m.Code, false, ERROR_INVALID_PARAMETER);
                break;
            }
            FsdRequest reply;
            std::memcpy(&reply, m.Payload.data(), FSD_REQUEST_SIZE);
            if (handed_ && reply.RequestId == handed_->Request.RequestId) {
                answeredHere = !handed_->MayWait;
                HandUpResult result{HandUpResult::Kind::Answered, reply.Status};
                const auto type = static_cast<FsdRequestType>(handed_->Request.RequestType);
                if (type == FsdRequestType::FolderQuery ||
                    (type == FsdRequestType::CreateOrOpen && handed_->Request.IsDirectory != 0)) {
                    result.ListingStands = std::chrono::milliseconds(reply.ListingStandsMs);
                }
                SettleLocked(std::move(handed_), result, work);
                answer = Answer(m.Code, true);
                sender = sender_;
                break;
            }
            const auto late = abandoned_.find(reply.RequestId);
            if (late != abandoned_.end()) {
                // The user's call ended before the answer; the phone did it,
                // so the drive follows.
                if (reply.Status >= 0 && late->second) {
                    work.push_back(std::move(late->second));
                }
                abandoned_.erase(late);
                answer = Answer(m.Code, true);
                // The service hears that its caller was told it failed.
                answer->Win32Error = ERROR_OPERATION_ABORTED;
                break;
            }
            answer =
                Answer(m.Code, false, handed_ ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
            break;
        }

        case IOCTL_FSD_START:
            started_ = true;
            paused_ = false;
            DeliverLocked(work);
            answer = Answer(m.Code, true);
            break;

        case IOCTL_FSD_STOP: {
            ++epoch_;
            started_ = false;
            paused_ = false;
            // The roots are forgotten; operations under them wait a moment
            // for those the service registers again. One already handed up
            // still waits for its answer.
            const auto until = now_() + ROOT_GRACE;
            for (const std::string& r : roots_) {
                fading_[r] = until;
            }
            roots_.clear();
            ReleaseUncoveredLocked(work);
            answer = Answer(m.Code, true);
            break;
        }

        case IOCTL_FSD_PAUSE:
            // Operations wait until START hands them up.
            paused_ = true;
            answer = Answer(m.Code, true);
            break;

        case IOCTL_FSD_PROBE:
        case IOCTL_FSD_HEARTBEAT:
            answer = Answer(m.Code, true);
            break;

        case IOCTL_FSD_ADD_ROOT_FOLDER: {
            std::u16string text = FromUtf16LeBytes(m.Payload.data(), m.Payload.size());
            auto utf8 = Utf16ToUtf8(text);
            if (!utf8 || utf8->size() < 2 || (*utf8)[0] != '\\' ||
                text.size() + 1 > FSD_ROOT_FOLDER_BUFFER_CHARS) {
                answer = Answer(m.Code, false, ERROR_INVALID_NAME);
                break;
            }
            std::string name = utf8->substr(1);
            if (!IsAcceptableDriveName(name) || name.find('/') != std::string::npos ||
                name == "." || name == "..") {
                answer = Answer(m.Code, false, ERROR_INVALID_NAME);
                break;
            }
            if (roots_.insert(name).second) {
                ++epoch_;
            }
            fading_.erase(name);
            DeliverLocked(work);
            answer = Answer(m.Code, true);
            break;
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
                answer = Answer(m.Code, false, ERROR_INVALID_PARAMETER);
                break;
            }
            encoding_ = name;
            answer = Answer(m.Code, true);
            break;
        }

        default:
            answer = Answer(m.Code, false, ERROR_INVALID_FUNCTION);
            break;
        }
    }
    if (answeredHere && answer && sender) {
        // The service has its acknowledgement first, so that it asks for
        // the next operation at once; the operation it answered is then
        // finished on this thread: a few calls on the backing folder and
        // the reply to the kernel, where handing it to a worker would cost
        // the user one more thread wake-up per operation (the dearest step
        // when all CPUs are busy). Nothing it does waits for the service,
        // and those that may wait for anything else go to a worker.
        if (sender(peer.Id, EncodeFsdDaemonMessage(*answer))) {
            for (auto& item : work) {
                item();
            }
            return std::nullopt;
        }
    }
    Run(work);
    return answer;
}

bool FsdBroker::IsRequestChannel(std::uint64_t peerId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peerId != 0 && peerId == channel_;
}

void FsdBroker::OnPeerClosed(std::uint64_t peerId) {
    Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (peerId != 0 && peerId == channel_) {
            ReleaseAllLocked(work);
        }
    }
    Run(work);
}

void FsdBroker::Detach() {
    Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const HandUpResult interrupted{HandUpResult::Kind::Interrupted, 0};
        if (handed_) {
            GiveUpHandedLocked(interrupted, work);
        }
        for (auto& [token, w] : queue_) {
            SettleLocked(std::move(w), interrupted, work);
        }
        queue_.clear();
        for (auto& [id, late] : abandoned_) {
            late = nullptr;
        }
        executor_ = nullptr;
    }
    for (auto& item : work) {
        item();
    }
}

void FsdBroker::Shutdown() {
    Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        ReleaseAllLocked(work);
    }
    Run(work);
    StopWatchdog();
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
    return channel_ != 0;
}

std::size_t FsdBroker::NoticeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_.size();
}

std::size_t FsdBroker::WaitingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + (handed_ ? 1 : 0);
}

std::string FsdBroker::Encoding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return encoding_;
}

} // namespace kestrune::fsd
