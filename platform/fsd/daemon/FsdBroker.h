#pragma once
// The inverted call of kestrunefsd: file operations on a registered root are
// handed up to the service as requests and wait for its answer; the service
// collects them with GET_REQUEST on its request channel and answers with
// COMPLETE_REQUEST. Control codes are answered at once and never wait for a
// pending operation.
//
// Waiting never holds a thread: HandUp queues the operation with the
// continuation that finishes it, and whoever settles it (the service's
// answer, an interrupt, the silence bound, the end of the service) runs the
// continuation through the broker's executor; the service's answer is
// finished on the thread that reads it, unless the continuation may wait.
//
// While the driver is paused (the service copies content), operations wait
// in the queue and go up after START. They run locally only when no service
// is there to take them: not started, outside every root, the service's own
// process, or the request channel gone. A STOP is followed at once by START
// and the roots still served (a phone was removed): for ROOT_GRACE after it,
// operations under the roots it dropped wait to see whether theirs comes
// back; those whose root does not run locally then. When the service shows
// no life (no message from its process) for longer than the silence bound,
// every waiting operation fails with ETIMEDOUT, and so do new ones until it
// shows life again. When the one the service was handed ends so (or by an
// interrupt), the service is told (GAVE_UP), so that it drops it unless it
// began it already; its answer then comes back acknowledged as given up.
#include "platform/fsd/FsdRequest.h"
#include "platform/fsd/FsdWire.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kestrune::fsd {

// One operation to hand up. Paths are the mount's POSIX paths ("/P/a.txt").
struct HandUpOperation {
    FsdRequestType Type = FsdRequestType::FolderQuery;
    std::string Path;
    std::string NewPath; // RenameOrMove only
    bool IsDirectory = false;
    bool OpenExisting = false;
    // Its continuation may wait a while (for the kernel's folder locks): it
    // never runs on the thread that reads the service's answers.
    bool MayWait = false;
};

// How a handed-up operation ended for the user's call.
struct HandUpResult {
    enum class Kind {
        Local,       // not the service's: do it locally
        Answered,    // the service answered with Status
        TimedOut,    // the service was silent too long
        Interrupted, // the user's call was interrupted
    };
    Kind Outcome = Kind::Local;
    NTSTATUS Status = 0;
    // Answered FolderQuery, or CreateOrOpen of a folder: how long the
    // service's listing of the folder stands (FsdRequest::ListingStandsMs);
    // 0 otherwise.
    std::chrono::milliseconds ListingStands{0};
    // Local because the caller is the service's own process (which never
    // hands its own operations up); else Local means no service takes it.
    bool OwnService = false;

    // The errno the user's call fails with; 0 when the local operation is
    // to go ahead.
    int Errno() const;
};

// A connection of the control socket as the broker sees it.
struct FsdPeer {
    std::uint64_t Id = 0;
    pid_t Pid = 0; // process id (thread-group id) of the peer
};

class FsdBroker {
public:
    using Settle = std::function<void(HandUpResult)>;
    // The local part of an operation whose call already ended (interrupted
    // or timed out after it was handed up) when the service answers it with
    // success: the phone did it, so the drive does it too.
    using Late = std::function<void()>;
    // Sends a packet to a peer; false when the peer is gone.
    using Sender = std::function<bool(std::uint64_t peerId, std::vector<std::uint8_t> packet)>;
    using Executor = std::function<void(std::function<void()>)>;
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds DEFAULT_SILENCE_BOUND{30000};
    static constexpr std::chrono::milliseconds ROOT_GRACE{2000};

    FsdBroker();
    ~FsdBroker();
    FsdBroker(const FsdBroker&) = delete;
    FsdBroker& operator=(const FsdBroker&) = delete;

    // Set before use. Without a sender nothing can be handed up; without an
    // executor continuations run on the thread that settles them.
    void SetSender(Sender sender) {
        std::lock_guard<std::mutex> lock(mutex_);
        sender_ = std::move(sender);
    }
    void SetExecutor(Executor executor) {
        std::lock_guard<std::mutex> lock(mutex_);
        executor_ = std::move(executor);
    }
    void SetSilenceBound(std::chrono::milliseconds bound) { bound_ = bound; }
    // For tests: the clock the silence is measured with.
    void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

    // Hands the operation up, or settles it at once (Local, or TimedOut while
    // the service is silent) by calling settle on this thread. Returns the
    // token of a waiting operation (for Cancel), 0 when it was settled.
    // callerPid is the calling thread's id (0: unknown).
    std::uint64_t HandUp(const HandUpOperation& op, pid_t callerPid, Settle settle, Late late = {});
    // The user's call was interrupted: a queued operation is withdrawn, one
    // with the service is left to it (its late part runs if it succeeds).
    // Either way the call ends with EINTR. Nothing for a settled token.
    void Cancel(std::uint64_t token);

    // Tells the service of something the driver did (or refused) without
    // it: handed up like an operation, whatever roots are served, once a
    // service takes requests (at once, or when the next one comes; at most
    // MAX_NOTICES wait, the oldest are dropped). Nothing waits for it.
    void Notify(const HandUpOperation& op);
    static constexpr std::size_t MAX_NOTICES = 64;

    // Synchronous form, for tests: waits for the result.
    HandUpResult HandUpAndWait(const HandUpOperation& op, pid_t callerPid);

    // A message from a peer. Returns the answer to send, or nothing when the
    // answer comes later (a GET with no operation waiting).
    std::optional<FsdDaemonMessage> OnMessage(const FsdPeer& peer, const FsdClientMessage& m);

    // The peer's connection is gone. For the request channel this acts as
    // STOP and lets every waiting operation run locally.
    void OnPeerClosed(std::uint64_t peerId);
    // Whether the peer is the service's request channel (however long it
    // is silent, it is the service).
    bool IsRequestChannel(std::uint64_t peerId) const;

    // Applies the silence bound now (the watchdog does this every 100 ms).
    void CheckSilence();
    // Starts and stops the watchdog thread.
    void StartWatchdog();
    void StopWatchdog();

    // Ends the broker: every waiting operation runs locally, and no further
    // operation is handed up.
    void Shutdown();
    // The file system that handed operations up goes away (its volume is
    // unmounted): every waiting operation ends as interrupted and no late
    // part of one runs any more. The service stays connected.
    void Detach();

    // State, for tests and diagnostics.
    bool IsStarted() const;
    bool IsPaused() const;
    std::set<std::string> Roots() const;
    std::string Encoding() const;
    bool HasServiceChannel() const;
    std::size_t WaitingCount() const;
    // Changes whenever what the service told about its listings may no
    // longer hold: another request channel (a new service), a STOP, a root
    // folder added.
    std::uint64_t ServiceEpoch() const { return epoch_.load(); }
    std::size_t NoticeCount() const;

private:
    struct Waiter {
        std::uint64_t Token = 0;
        FsdRequest Request;
        std::vector<std::uint8_t> Area;
        std::string Root1;
        std::string Root2;
        Settle OnSettle;
        Late OnLate;
        bool MayWait = false;
    };
    using Work = std::vector<std::function<void()>>;

    // The request record and data area of op; false when its path does not
    // fit the data area.
    static bool BuildRequest(const HandUpOperation& op, Waiter& w);
    bool CoveredLocked(const std::string& r1, const std::string& r2) const;
    // Dropped by the last STOP less than ROOT_GRACE ago.
    bool FadingLocked(const std::string& r1, const std::string& r2, Clock::time_point now) const;
    // The operation is the service's now or may be in a moment.
    bool WaitsLocked(const std::string& r1, const std::string& r2, Clock::time_point now) const;
    // Operations no root will take any more run locally.
    void ReleaseUncoveredLocked(Work& work);
    bool SilentLocked(Clock::time_point now) const;
    void SettleLocked(std::unique_ptr<Waiter> w, HandUpResult result, Work& work);
    // The operation handed to the service ends for its caller with result
    // (timed out, interrupted): its late part waits for the service's
    // answer, and the service is told (GAVE_UP).
    void GiveUpHandedLocked(HandUpResult result, Work& work);
    void DeliverLocked(Work& work);
    void ReleaseAllLocked(Work& work);
    void Run(Work& work);
    Executor CurrentExecutor() const;
    FsdDaemonMessage Answer(DWORD code, bool ok, DWORD error = 0) const;

    Sender sender_;
    Executor executor_;
    std::chrono::milliseconds bound_ = DEFAULT_SILENCE_BOUND;
    std::function<Clock::time_point()> now_;

    mutable std::mutex mutex_;
    bool shutdown_ = false;
    bool started_ = false;
    bool paused_ = false;
    std::set<std::string> roots_;                     // names, matched exactly
    std::map<std::string, Clock::time_point> fading_; // dropped by STOP: until when they wait
    std::string encoding_;
    std::uint64_t channel_ = 0; // peer id of the request channel; 0: none
    pid_t servicePid_ = 0;
    Clock::time_point lastLife_{};
    bool silent_ = false; // the bound passed; cleared by the next sign of life
    bool getOutstanding_ = false;
    std::unique_ptr<Waiter> handed_; // handed up, awaiting COMPLETE
    // Waiting to be handed up, in arrival order (tokens only grow).
    std::map<std::uint64_t, std::unique_ptr<Waiter>> queue_;
    // Notices for the service, handed up before the queue.
    std::deque<std::unique_ptr<Waiter>> notices_;
    // Handed up, but the user's call already ended: request id -> late part.
    std::map<DWORD, Late> abandoned_;
    std::uint64_t nextToken_ = 1;
    std::atomic<std::uint64_t> epoch_{1};

    std::mutex watchdogMutex_;
    std::condition_variable watchdogCv_;
    bool watchdogStop_ = false;
    std::thread watchdog_;
};

// Whether thread tid belongs to process pid (is one of its threads, or the
// process itself). False when either is not positive.
bool IsThreadOf(pid_t tid, pid_t pid);

} // namespace kestrune::fsd
