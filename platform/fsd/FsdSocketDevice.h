#pragma once
// The control device over the kestrunefsd socket. Two connections: the
// request channel, used only by the request thread for GET and COMPLETE, and
// a control channel shared (under a mutex) by every sender of the other codes.
#include "platform/fsd/FsdDevice.h"
#include "platform/fsd/FsdWire.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace kestrune {

class FsdSocketDevice final : public IFsdDevice {
public:
    // Opens the device at socketPath (the runtime folder's control socket by
    // default). nullptr when no daemon answers there.
    static std::unique_ptr<FsdSocketDevice> Open(const std::string& socketPath = {},
                                                 int controlTimeoutMs = 5000);
    ~FsdSocketDevice() override;

    BOOL GetRequest(FsdIo& io) override;
    BOOL CompleteRequest(FsdIo& io, const FsdRequest& reply) override;
    BOOL CompleteAndGetRequest(FsdIo& done, const FsdRequest& reply, FsdIo& next,
                               BOOL* nextPosted) override;
    NTSTATUS WaitIo(FsdIo& io, int timeoutMs) override;
    bool GaveUp(DWORD requestId) override;
    void CancelIo() override;
    void Interrupt() override;
    BOOL Control(DWORD code, const void* buffer, std::size_t bufferSize, DWORD outLength) override;
    bool IsOpen() const override;
    void Close() override;

private:
    FsdSocketDevice(std::string path, int controlFd, int wakeFd, int controlTimeoutMs);
    BOOL Post(FsdIo& io, DWORD code, const void* payload, std::size_t size);
    // The request channel, connected when it is not; false (io failed) when
    // it cannot be.
    bool EnsureRequestChannel(FsdIo& io);
    void CloseRequestChannel();
    // A packet of the request channel that is the driver's GAVE_UP notice
    // is noted (true); anything else is left to the caller (false).
    bool NoteGaveUp(const FsdDaemonMessage& message);

    std::string path_;
    int controlTimeoutMs_;
    mutable std::mutex controlMutex_;
    int controlFd_ = -1;
    int requestFd_ = -1;     // request thread only
    std::set<DWORD> gaveUp_; // request thread only: the driver's GAVE_UP notices
    int wakeFd_ = -1;        // eventfd for Interrupt
    std::atomic<bool> closed_{false};
};

// One round trip of a synchronous code on a fresh connection to the daemon's
// socket: the probe and the encoding message use it. FALSE when no daemon
// answers, the code fails or no answer comes within timeoutMs.
BOOL FsdSendOnce(const std::string& socketPath, DWORD code, const void* buffer,
                 std::size_t bufferSize, DWORD outLength, int timeoutMs = 5000);

// The probe of the shell extensions: TRUE exactly when the driver answers
// PROBE; being able to connect alone does not count.
BOOL FsdProbe(const std::string& socketPath = {});

} // namespace kestrune
