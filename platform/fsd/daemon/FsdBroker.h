#pragma once
// The inverted call of kestrunefsd: file operations on a registered root are
// handed up to the service as requests and wait for its answer; the service
// collects them with GET_REQUEST on its request channel and answers with
// COMPLETE_REQUEST. Control codes are answered at once and never wait for a
// pending operation.
#include "platform/fsd/FsdRequest.h"
#include "platform/fsd/FsdWire.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace kestrune::fsd {

// One operation to hand up. Paths are the mount's POSIX paths ("/P/a.txt").
struct HandUpOperation {
    FsdRequestType Type = FsdRequestType::FolderQuery;
    std::string Path;
    std::string NewPath; // RenameOrMove only
    bool IsDirectory = false;
    bool OpenExisting = false;
};

// A connection of the control socket as the broker sees it.
struct FsdPeer {
    int Fd = -1;
    pid_t Pid = 0; // process id (thread-group id) of the peer
};

class FsdBroker {
public:
    FsdBroker() = default;
    FsdBroker(const FsdBroker&) = delete;
    FsdBroker& operator=(const FsdBroker&) = delete;

    // Called by a file operation: hands it up when it is to be and waits for
    // the answer. Returns the status (>= 0: go ahead locally). An operation
    // outside every registered root, while stopped or paused, from the
    // service's own process, or while no service is connected, is not handed
    // up and gets 0. callerPid is the calling thread's id (0: unknown).
    NTSTATUS HandUp(const HandUpOperation& op, pid_t callerPid);

    // A message from a peer. Returns the answer to send, or nothing when the
    // answer comes later (a GET with no operation waiting).
    std::optional<FsdDaemonMessage> OnMessage(const FsdPeer& peer, const FsdClientMessage& m);

    // The peer's connection is gone. For the request channel this acts as
    // STOP and lets every waiting operation run locally.
    void OnPeerClosed(int fd);

    // Ends the broker: every waiting operation runs locally, and no further
    // operation is handed up.
    void Shutdown();

    // State, for tests and diagnostics.
    bool IsStarted() const;
    bool IsPaused() const;
    std::set<std::string> Roots() const;
    std::string Encoding() const;
    bool HasServiceChannel() const;

private:
    struct Waiter {
        FsdRequest Request;
        std::vector<std::uint8_t> Area;
        std::string Root1;
        std::string Root2;
        NTSTATUS Status = 0;
        bool Done = false;
        std::condition_variable Cv;
    };

    bool CoveredLocked(const std::string& r1, const std::string& r2) const;
    void FinishLocked(Waiter* w, NTSTATUS status);
    void DeliverLocked();
    void ReleaseAllLocked();
    FsdDaemonMessage Answer(DWORD code, bool ok, DWORD error = 0) const;

    mutable std::mutex mutex_;
    bool shutdown_ = false;
    bool started_ = false;
    bool paused_ = false;
    std::set<std::string> roots_; // names, matched exactly
    std::string encoding_;
    int channelFd_ = -1; // the request channel
    pid_t servicePid_ = 0;
    bool getOutstanding_ = false;
    Waiter* handed_ = nullptr; // handed up, awaiting COMPLETE
    std::deque<Waiter*> queue_;
    DWORD nextId_ = 1;
};

// The thread-group id of a thread id (the process it belongs to); the id
// itself when it cannot be read.
pid_t ThreadGroupOf(pid_t tid);

} // namespace kestrune::fsd
