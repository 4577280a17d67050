#pragma once
// An in-process control device for tests of the request loop. Requests the
// test pushes are handed out to GETs in order; every code sent is recorded,
// and GET or COMPLETE can be made to fail or be held.
#include "platform/fsd/FsdDevice.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kestrune {

class FakeFsdDevice final : public IFsdDevice {
public:
    struct ControlCall {
        DWORD Code = 0;
        std::vector<std::uint8_t> Buffer;
        DWORD OutLength = 0;
    };

    // --- test side ---
    // Queues a request with its path; it goes to the next (or current) GET.
    void PushRequest(const FsdRequest& request, const std::u16string& path);
    // Queues a request whose data area is taken as given (no path added).
    void PushRawRequest(const FsdRequest& request, std::vector<std::uint8_t> area);
    void SetFailGet(bool fail);
    void SetFailComplete(bool fail);
    // While held, a COMPLETE stays in flight.
    void SetHoldComplete(bool hold);
    void SetControlResult(BOOL result);
    // The driver gives up on the request handed out as requestId: it says
    // so (GaveUp), and the COMPLETE of that request is acknowledged with
    // ERROR_OPERATION_ABORTED.
    void GiveUp(DWORD requestId);

    std::vector<DWORD> Codes() const; // every code but HEARTBEAT, in order
    int HeartbeatCount() const;
    std::vector<ControlCall> ControlCalls() const;
    // The control calls from number seen on, as words ("START", "STOP",
    // "PAUSE", "ADD <root>"; other codes are left out); seen moves past
    // them.
    std::vector<std::string> TakeControlNames(std::size_t& seen) const;
    std::vector<FsdRequest> Replies() const; // COMPLETE records, in order
    int MaxOutstanding() const;              // most requests in flight at once
    int WaitCount() const;                   // WaitIo calls so far
    // Waits (up to timeout) until n replies arrived; false on time-out.
    bool WaitForReplies(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits until a GET is in flight with no request left for it.
    bool WaitForIdleGet(std::chrono::milliseconds timeout) const;

    // --- device side ---
    BOOL GetRequest(FsdIo& io) override;
    BOOL CompleteRequest(FsdIo& io, const FsdRequest& reply) override;
    NTSTATUS WaitIo(FsdIo& io, int timeoutMs) override;
    bool GaveUp(DWORD requestId) override;
    void CancelIo() override;
    void Interrupt() override;
    BOOL Control(DWORD code, const void* buffer, std::size_t bufferSize, DWORD outLength) override;
    bool IsOpen() const override;
    void Close() override;

private:
    struct Pending {
        FsdRequest Request;
        std::vector<std::uint8_t> Area;
    };
    void TryCompleteLocked();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Pending> queue_;
    FsdIo* get_ = nullptr;      // GET in flight
    FsdIo* complete_ = nullptr; // COMPLETE in flight (held)
    bool failGet_ = false;
    bool failComplete_ = false;
    bool holdComplete_ = false;
    bool interrupted_ = false;
    bool open_ = true;
    BOOL controlResult_ = TRUE;
    int outstanding_ = 0;
    int maxOutstanding_ = 0;
    int waits_ = 0;
    int heartbeats_ = 0;
    std::vector<DWORD> codes_;
    std::vector<ControlCall> controls_;
    std::vector<FsdRequest> replies_;
    std::set<DWORD> notices_;   // given up on, not yet asked about
    std::set<DWORD> abandoned_; // given up on: their COMPLETE says so
};

} // namespace kestrune
