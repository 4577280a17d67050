#pragma once
// The driver link: the connection of the kestrune process to the file-system
// driver's control device, and the request thread's loop over it. The loop
// posts a request, polls for it, hands it to its IRequestDispatcher, sends
// the answer back and lets the dispatcher run deferred work between polls.
// The link knows nothing of phones, root folders or queues: those are the
// engine's (kestrune/core/engine).
//
// While the link is open, a thread of its own sends the driver a heartbeat
// every HEARTBEAT_MS: the driver fails operations waiting for the service
// only when the service shows no life for its bound, never because the
// engine is busy (a long transfer on the request thread).
//
// Threads: only the request thread runs RequestLoop. The control codes may be
// sent from any thread (the device serialises them). The running flag, the
// last activity and the transfer rate are atomics; the drive root has a leaf
// lock. The request thread holds no lock while it waits on the driver.
#include "kestrune/core/driver/IConnectionDisplay.h"
#include "kestrune/core/driver/IDriverClock.h"
#include "kestrune/core/driver/IRequestDispatcher.h"
#include "kestrune/core/driver/IShutdownCounter.h"
#include "kestrune/core/log/CAbstractObject.h"
#include "platform/fsd/FsdDevice.h"
#include "platform/fsd/FsdRequest.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrune {

class CDriverLink : public CAbstractObject {
public:
    static constexpr int PASS_PAUSE_MS = 50;
    static constexpr int REQUEST_POLL_MS = 55;
    static constexpr int REPLY_POLL_MS = 100;
    static constexpr std::int64_t IDLE_SECONDS = 10;
    static constexpr int HEARTBEAT_MS = 2000;

    // display: the tray's connection display (not owned, may be null), told
    // at once that nothing is connected. device: the control device; null
    // opens the kestrunefsd socket. clock: null for the system clock with
    // real pauses. When the device is open, START is sent; when it is not,
    // the running flag is cleared and RequestLoop ends at once.
    CDriverLink(IConnectionDisplay* display, char driveLetter, std::unique_ptr<IFsdDevice> device,
                IDriverClock* clock);
    // Closes the control device (STOP first) when it is still open.
    ~CDriverLink() override;
    CDriverLink(const CDriverLink&) = delete;
    CDriverLink& operator=(const CDriverLink&) = delete;

    const char* GetClassName() const override { return "CDriverLink"; }

    // Who serves the requests (not owned); set before RequestLoop runs.
    // Without one every request is answered STATUS_SUCCESS.
    void SetDispatcher(IRequestDispatcher* dispatcher) { dispatcher_ = dispatcher; }

    // The request thread's body; returns once the running flag is cleared,
    // after Shutdown. A pass that fails is logged and the next one starts
    // afresh after a pause; after a pass that served a request the next one
    // starts at once. A request the driver gave up on before the loop began
    // it (its caller was told it failed) is answered STATUS_CANCELLED
    // without being served; one it gave up on while it was served is
    // logged as completed after its caller was told it failed.
    void RequestLoop();
    // Ends the connection to the driver: the dispatcher's OnShutdown, then
    // STOP and the device closed. The single-instance guard stays taken.
    // TRUE.
    BOOL Shutdown();

    // Asks the loop to end (it notices within one poll) or to go on.
    void SetRunning(BOOL running);
    BOOL IsRunning() const { return running_.load() ? TRUE : FALSE; }

    std::string GetRootPath() const; // "X:"
    void SetDriveLetter(char letter);
    std::int64_t GetLastActivityTime() const { return lastActivity_.load(); }
    void SetTransferSpeed(DWORD bitsPerSecond) { transferRate_ = bitsPerSecond; }
    DWORD GetTransferRate() const { return transferRate_.load(); }
    IConnectionDisplay* GetConnectionDisplay() const { return display_; }
    IDriverClock& GetClock() const { return *clock_; }
    // How many requests of a type (an FsdRequestType value) the loop has
    // served since the link was made.
    std::uint64_t GetServedCount(DWORD requestType) const;
    // The heartbeat's period (HEARTBEAT_MS unless changed, e.g. by tests).
    void SetHeartbeatInterval(std::chrono::milliseconds interval);

    // One step of the exit wait: TRUE once more than 10 s passed since the
    // last answered request (or at once without a driver, or when the
    // counter was cancelled); sleeps 100 ms otherwise.
    static BOOL CheckIdle(CDriverLink* driver, IShutdownCounter* counter);
    BOOL CheckIdle(IShutdownCounter* counter) { return CheckIdle(this, counter); }

    // --- control codes ---
    BOOL GetRequest(FsdIo& io);
    BOOL CompleteRequest(FsdIo& io, const FsdRequest& reply);
    BOOL Start();
    BOOL Stop();
    // PAUSE and START. Asked by the request thread while it serves a
    // request, neither is sent: the driver hands nothing up until that
    // request is answered, so the pause would hold nothing back and only
    // cost two round trips per copy.
    BOOL Pause();
    BOOL Resume(); // sends START: there is no resume code of its own
    // Registers "\" + name with the driver. FALSE for a name that does not
    // fit the 260-character buffer with its backslash and NUL (never cut).
    BOOL AddRootFolder(const std::string& name);
    bool IsDeviceOpen() const;
    // Closes the control device after a STOP, if it is still open.
    void CloseDevice();

private:
    enum class PassEnd { Served, Idle, Stop };
    // One pass of the loop.
    PassEnd Pass(bool pause);
    // Readies get_ for the next request's GET.
    void PrepareGet();
    // Posts get_ for the next request; whether it is in flight.
    bool PostGet();
    void CountServed(DWORD requestType);
    void StartHeartbeat();
    void StopHeartbeat();
    NTSTATUS Dispatch(const FsdRequest& request, const std::string& path, FsdRequest& reply);

    IConnectionDisplay* display_;
    std::unique_ptr<IFsdDevice> device_;
    // The GET of the next request (request thread only), posted with the
    // last one's answer: the driver takes the two in order, and the service
    // waits for neither round trip alone. getPosted_ while it is in flight.
    FsdIo get_;
    bool getPosted_ = false;
    IDriverClock* clock_;
    IRequestDispatcher* dispatcher_ = nullptr;

    std::atomic<bool> running_{true};
    // The request thread while it serves a request (else no thread), and the
    // pauses it asked for meanwhile that were not sent. Only the request
    // thread writes either; other threads read the id alone, and a thread
    // looks at the count only once the id says it is the serving one.
    std::atomic<std::thread::id> dispatching_{};
    std::atomic<int> heldPauses_{0};
    mutable std::mutex rootPathMutex_; // leaf
    std::string rootPath_;
    std::atomic<std::int64_t> lastActivity_{0};
    std::atomic<DWORD> transferRate_{0};
    mutable std::mutex servedMutex_; // leaf
    std::map<DWORD, std::uint64_t> served_;

    std::mutex heartbeatMutex_;
    std::condition_variable heartbeatCv_;
    bool heartbeatStop_ = false;
    std::chrono::milliseconds heartbeatInterval_{HEARTBEAT_MS};
    std::thread heartbeat_;
};

// Run by the request thread after RequestLoop, also after an exception
// escaped it: closes whatever Shutdown left open. Never throws.
void CloseDriverDevice(CDriverLink* driver);

} // namespace kestrune
