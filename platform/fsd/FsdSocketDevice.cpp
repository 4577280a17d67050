/*
 * Implements the socket control device with two connections. GET and COMPLETE codes go on a
 * request channel: they are posted without waiting, and WaitIo collects their answers later. Every
 * other code is a synchronous round trip on a control channel guarded by controlMutex_. Open
 * connects the control channel and creates the wake eventfd. EnsureRequestChannel connects the
 * request channel on the first post, and the channel is dropped on a send failure, a protocol
 * break or CancelIo, so the next post reconnects. GAVE_UP notices that arrive unasked on the
 * request channel are gathered into gaveUp_ by WaitIo and GaveUp. Interrupt ends a WaitIo early.
 */
#include "platform/fsd/FsdSocketDevice.h"

#include "platform/fsd/FsdSocket.h"
#include "platform/fsd/FsdWire.h"
#include "platform/win/Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrune {

namespace {

std::string PathOrDefault(const std::string& path) {
    // An empty path selects the control socket in the runtime folder.
    return path.empty() ? FsdControlSocketPath() : path;
}

// One synchronous round trip on fd. FALSE on any failure; *broken tells the
// caller the connection can no longer be trusted (closed, or a late answer
// may still arrive), *unsent (when given) that the message never left.
BOOL RoundTrip(int fd, DWORD code, const void* buffer, std::size_t bufferSize, DWORD outLength,
               int timeoutMs, bool* broken, bool* unsent = nullptr) {
    *broken = false;
    if (unsent != nullptr)
        *unsent = false;
    FsdClientMessage m;
    m.Code = code;
    m.OutLength = outLength;
    if (buffer != nullptr && bufferSize > 0) {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        m.Payload.assign(b, b + bufferSize);
    }
    // A send that failed leaves the message unsent. Control relies on this to try once more on a
    // fresh connection.
    if (!FsdSendPacket(fd, EncodeFsdClientMessage(m))) {
        *broken = true;
        if (unsent != nullptr)
            *unsent = true;
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    std::vector<std::uint8_t> packet;
    FsdReceiveResult r = FsdReceivePacket(fd, packet, timeoutMs);
    // A timeout also marks the connection broken: the answer may still arrive later, and it would
    // then be read as the answer to the next code sent on this connection.
    if (r != FsdReceiveResult::Received) {
        *broken = true;
        SetLastError(r == FsdReceiveResult::TimedOut ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
        return FALSE;
    }
    FsdDaemonMessage answer;
    // An answer carrying another code means requests and answers are out of step, so the
    // connection is not reused.
    if (!DecodeFsdDaemonMessage(packet.data(), packet.size(), answer) || answer.Code != code) {
        *broken = true;
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A plain refusal leaves broken false, so the connection stays usable. A refusal without an
    // error code is reported as ERROR_GEN_FAILURE.
    if (answer.Ok != 1) {
        SetLastError(answer.Win32Error != 0 ? answer.Win32Error : ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

} // namespace

std::unique_ptr<FsdSocketDevice> FsdSocketDevice::Open(const std::string& socketPath,
                                                       int controlTimeoutMs) {
    const std::string path = PathOrDefault(socketPath);
    int fd = FsdConnect(path, controlTimeoutMs);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    // The eventfd is non-blocking so that WaitIo can drain it with reads until one fails. If it
    // cannot be created, the control connection that was just made is closed.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::close(fd);
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    return std::unique_ptr<FsdSocketDevice>(new FsdSocketDevice(path, fd, wake, controlTimeoutMs));
}

FsdSocketDevice::FsdSocketDevice(std::string path, int controlFd, int wakeFd, int controlTimeoutMs)
    : path_(std::move(path)), controlTimeoutMs_(controlTimeoutMs), controlFd_(controlFd),
      wakeFd_(wakeFd) {}

// The eventfd is closed only here, not in Close, so Interrupt and WaitIo still have a valid
// descriptor after Close.
FsdSocketDevice::~FsdSocketDevice() {
    Close();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void FsdSocketDevice::CloseRequestChannel() {
    if (requestFd_ >= 0) {
        ::close(requestFd_);
        requestFd_ = -1;
    }
}

bool FsdSocketDevice::EnsureRequestChannel(FsdIo& io) {
    // After Close every post fails at once with an invalid-handle status.
    if (closed_) {
        io.Internal = STATUS_INVALID_HANDLE;
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The channel is connected on demand, so the first post after the channel was dropped
    // reconnects. The daemon takes the first connection that sends GET_REQUEST as its request
    // channel.
    if (requestFd_ < 0) {
        requestFd_ = FsdConnect(path_, controlTimeoutMs_);
        if (requestFd_ < 0) {
            io.Internal = STATUS_DEVICE_NOT_CONNECTED;
            SetLastError(Win32ErrorFromErrno(errno));
            return false;
        }
    }
    return true;
}

namespace {

std::vector<std::uint8_t> RequestChannelPacket(DWORD code, const void* payload, std::size_t size) {
    FsdClientMessage m;
    m.Code = code;
    // Only GET asks for output, sized as one FsdRequest; COMPLETE asks for none.
    m.OutLength = code == IOCTL_FSD_GET_REQUEST ? static_cast<DWORD>(FSD_REQUEST_SIZE) : 0;
    const auto* b = static_cast<const std::uint8_t*>(payload);
    m.Payload.assign(b, b + size);
    return EncodeFsdClientMessage(m);
}

} // namespace

// On success io stays STATUS_PENDING and the answer is read by WaitIo. A failed send drops the
// channel so that the next post reconnects.
BOOL FsdSocketDevice::Post(FsdIo& io, DWORD code, const void* payload, std::size_t size) {
    io.Code = code;
    io.Win32Error = 0;
    if (!EnsureRequestChannel(io)) {
        return FALSE;
    }
    io.Internal = STATUS_PENDING;
    if (!FsdSendPacket(requestFd_, RequestChannelPacket(code, payload, size))) {
        CloseRequestChannel();
        io.Internal = STATUS_DEVICE_NOT_CONNECTED;
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
    }
    SetLastError(ERROR_IO_PENDING);
    return TRUE;
}

BOOL FsdSocketDevice::GetRequest(FsdIo& io) {
    // A buffer too small for a request is grown to FSD_REQUEST_BUFFER_SIZE, the largest payload a
    // packet carries, which leaves room for the path that follows the request.
    if (io.Buffer.size() < FSD_REQUEST_SIZE) {
        io.Buffer.resize(FSD_REQUEST_BUFFER_SIZE);
    }
    return Post(io, IOCTL_FSD_GET_REQUEST, io.Buffer.data(), FSD_REQUEST_SIZE);
}

BOOL FsdSocketDevice::CompleteRequest(FsdIo& io, const FsdRequest& reply) {
    return Post(io, IOCTL_FSD_COMPLETE_REQUEST, &reply, sizeof reply);
}

BOOL FsdSocketDevice::CompleteAndGetRequest(FsdIo& done, const FsdRequest& reply, FsdIo& next,
                                            BOOL* nextPosted) {
    // Both leave in one call: the driver never holds the answer without the
    // ask for the next request, and the thread makes one call less.
    *nextPosted = FALSE;
    done.Code = IOCTL_FSD_COMPLETE_REQUEST;
    done.Win32Error = 0;
    next.Code = IOCTL_FSD_GET_REQUEST;
    next.Win32Error = 0;
    if (!EnsureRequestChannel(done)) {
        return FALSE;
    }
    if (next.Buffer.size() < FSD_REQUEST_SIZE) {
        next.Buffer.resize(FSD_REQUEST_BUFFER_SIZE);
    }
    done.Internal = STATUS_PENDING;
    next.Internal = STATUS_PENDING;
    const int sent = FsdSendPackets(
        requestFd_, RequestChannelPacket(IOCTL_FSD_COMPLETE_REQUEST, &reply, sizeof reply),
        RequestChannelPacket(IOCTL_FSD_GET_REQUEST, next.Buffer.data(), FSD_REQUEST_SIZE));
    // When sent is 1, the COMPLETE left but the GET did not. done stays pending, and WaitIo later
    // finds the channel closed and settles it as STATUS_CANCELLED. next fails, *nextPosted stays
    // FALSE, and TRUE tells the caller the reply was sent.
    if (sent < 2) {
        CloseRequestChannel();
        next.Internal = STATUS_DEVICE_NOT_CONNECTED;
        if (sent < 1) {
            done.Internal = STATUS_DEVICE_NOT_CONNECTED;
        }
        SetLastError(ERROR_BROKEN_PIPE);
        return sent >= 1 ? TRUE : FALSE;
    }
    *nextPosted = TRUE;
    SetLastError(ERROR_IO_PENDING);
    return TRUE;
}

bool FsdSocketDevice::NoteGaveUp(const FsdDaemonMessage& message) {
    // A GAVE_UP packet too short to hold an id is not taken as a notice and is left to the caller.
    if (message.Code != IOCTL_FSD_GAVE_UP || message.Payload.size() < sizeof(DWORD)) {
        return false;
    }
    DWORD id = 0;
    std::memcpy(&id, message.Payload.data(), sizeof id);
    // Only the latest few matter: each is asked about once, right after its
    // request arrived.
    if (gaveUp_.size() >= 64) {
        // std::set is ordered, so this erases the smallest id held. Because of this check the set
        // never holds more than 64 ids.
        gaveUp_.erase(gaveUp_.begin());
    }
    gaveUp_.insert(id);
    return true;
}

bool FsdSocketDevice::GaveUp(DWORD requestId) {
    // What the driver sent meanwhile, without waiting: notices only, as no
    // code is in flight now.
    while (requestFd_ >= 0) {
        std::vector<std::uint8_t> packet;
        // A zero timeout only polls: TimedOut means nothing is queued.
        const FsdReceiveResult r = FsdReceivePacket(requestFd_, packet, 0);
        if (r == FsdReceiveResult::TimedOut) {
            break;
        }
        FsdDaemonMessage message;
        // With no code in flight, anything other than a notice breaks the protocol, so the channel
        // is dropped. The ids noted before that still count.
        if (r == FsdReceiveResult::Closed ||
            !DecodeFsdDaemonMessage(packet.data(), packet.size(), message) ||
            !NoteGaveUp(message)) {
            CloseRequestChannel();
            break;
        }
    }
    // Each notice is consumed by the first query for its id; a second query for the same id
    // returns false.
    return gaveUp_.erase(requestId) != 0;
}

NTSTATUS FsdSocketDevice::WaitIo(FsdIo& io, int timeoutMs) {
    // An io that has already settled, through a failed post or an earlier wait, returns its status
    // unchanged.
    if (io.Internal != STATUS_PENDING) {
        return io.Internal;
    }
    // The io is pending but the channel has been dropped since the post, so its answer can never
    // come.
    if (requestFd_ < 0) {
        io.Internal = STATUS_CANCELLED;
        return io.Internal;
    }
    // One deadline covers the whole wait, so notices received in between do not extend it. For
    // example, with 100 ms asked and a notice at 30 ms, the next receive waits about 70 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    FsdDaemonMessage answer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        std::vector<std::uint8_t> packet;
        FsdReceiveResult r = FsdReceivePacket(
            requestFd_, packet, static_cast<int>(std::max<std::int64_t>(left.count(), 0)), wakeFd_);
        if (r == FsdReceiveResult::TimedOut) {
            std::uint64_t drained;
            // Draining the eventfd resets its count so that a later wait is not cut short by an
            // old Interrupt. The io stays STATUS_PENDING and can be waited on again.
            while (::read(wakeFd_, &drained, sizeof drained) > 0) {
            }
            return io.Internal;
        }
        answer = FsdDaemonMessage();
        const bool decoded = r == FsdReceiveResult::Received &&
                             DecodeFsdDaemonMessage(packet.data(), packet.size(), answer);
        if (decoded && NoteGaveUp(answer)) {
            continue; // a notice between the answers; the answer still comes
        }
        // Only the answer to the code posted is accepted; any other packet means the channel is
        // out of step.
        if (!decoded || answer.Code != io.Code) {
            // The driver went away or broke the protocol: nothing on this
            // channel can be trusted any more.
            CloseRequestChannel();
            io.Win32Error = ERROR_BROKEN_PIPE;
            io.Internal = STATUS_DEVICE_NOT_CONNECTED;
            return io.Internal;
        }
        break;
    }
    if (answer.Ok != 1) {
        io.Win32Error = answer.Win32Error != 0 ? answer.Win32Error : ERROR_GEN_FAILURE;
        io.Internal = STATUS_UNSUCCESSFUL;
        return io.Internal;
    }
    io.Win32Error = answer.Win32Error; // the COMPLETE of a request given up on says so
    if (io.Code == IOCTL_FSD_GET_REQUEST) {
        // At most the buffer's size is copied. Bytes left over from a longer earlier answer, up to
        // Filled, are zeroed. For example, Filled 300 and a 200-byte answer zero bytes 200 to 299.
        const std::size_t n = std::min(answer.Payload.size(), io.Buffer.size());
        std::memcpy(io.Buffer.data(), answer.Payload.data(), n);
        const std::size_t stale = std::min(io.Filled, io.Buffer.size());
        if (stale > n) {
            std::fill(io.Buffer.begin() + static_cast<std::ptrdiff_t>(n),
                      io.Buffer.begin() + static_cast<std::ptrdiff_t>(stale), 0);
        }
        io.Filled = n;
    }
    io.Internal = STATUS_SUCCESS;
    return io.Internal;
}

void FsdSocketDevice::CancelIo() {
    // Closing the request channel is how an outstanding GET is withdrawn.
    CloseRequestChannel();
}

void FsdSocketDevice::Interrupt() {
    // Any non-zero count makes the eventfd readable, so a single write wakes the waiter however
    // many writes are pending.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

BOOL FsdSocketDevice::Control(DWORD code, const void* buffer, std::size_t bufferSize,
                              DWORD outLength) {
    // The lock serialises every control code over the one shared control connection and also
    // guards closed_ against a concurrent Close.
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (closed_) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A connection kept from an earlier call may have been closed by the
    // daemon meanwhile (it makes room for new clients in place of idle
    // ones): a message that could not even be sent goes once more on a new
    // one.
    for (int attempt = 0;; ++attempt) {
        // Only a connection kept from an earlier call can have been closed by the daemon while
        // idle, so only such a connection earns a second try.
        const bool reused = controlFd_ >= 0;
        if (controlFd_ < 0) {
            controlFd_ = FsdConnect(path_, controlTimeoutMs_);
            if (controlFd_ < 0) {
                SetLastError(Win32ErrorFromErrno(errno));
                return FALSE;
            }
        }
        bool broken = false, unsent = false;
        const BOOL ok = RoundTrip(controlFd_, code, buffer, bufferSize, outLength,
                                  controlTimeoutMs_, &broken, &unsent);
        if (broken) {
            // A late answer must not be taken for the next call's: start afresh.
            ::close(controlFd_);
            controlFd_ = -1;
        }
        // A retry happens once, and only when a kept connection failed before the message left. A
        // message that was sent is never repeated.
        if (ok || !unsent || !reused || attempt > 0)
            return ok;
    }
}

bool FsdSocketDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(controlMutex_);
    return !closed_;
}

void FsdSocketDevice::Close() {
    // The request channel belongs to the request thread and is closed outside the mutex, which
    // guards only the control side.
    CloseRequestChannel();
    std::lock_guard<std::mutex> lock(controlMutex_);
    // Once closed_ is set, later posts and Control calls fail with ERROR_INVALID_HANDLE.
    closed_ = true;
    if (controlFd_ >= 0) {
        ::close(controlFd_);
        controlFd_ = -1;
    }
}

BOOL FsdSendOnce(const std::string& socketPath, DWORD code, const void* buffer,
                 std::size_t bufferSize, DWORD outLength, int timeoutMs) {
    int fd = FsdConnect(PathOrDefault(socketPath), timeoutMs);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    bool broken = false;
    // The connection is closed whatever the outcome, so broken needs no handling here.
    BOOL ok = RoundTrip(fd, code, buffer, bufferSize, outLength, timeoutMs, &broken);
    ::close(fd);
    return ok;
}

BOOL FsdProbe(const std::string& socketPath) {
    // PROBE carries no payload either way. Success requires the daemon's answer, not just a
    // connection.
    return FsdSendOnce(socketPath, IOCTL_FSD_PROBE, nullptr, 0, 0);
}

} // namespace kestrune
