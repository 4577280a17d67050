#pragma once
// The control device of the file-system driver as the service sees it.
//
// GET_REQUEST and COMPLETE_REQUEST are asynchronous: posting one leaves it in
// flight in an FsdIo (the OVERLAPPED of the original protocol), whose status
// word reads STATUS_PENDING until the driver completes it. The other codes are
// synchronous round trips.
#include "platform/fsd/FsdRequest.h"
#include "platform/win/NtStatus.h"
#include "platform/win/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrune {

struct FsdIo {
    // STATUS_PENDING while in flight; STATUS_SUCCESS or a failure once done.
    std::atomic<NTSTATUS> Internal{STATUS_SUCCESS};
    DWORD Code = 0;
    // The failure of a failed code; for a COMPLETE that succeeded,
    // ERROR_OPERATION_ABORTED when the driver had given up on the request.
    DWORD Win32Error = 0;
    // GET: the request buffer (record and data area); filled on completion.
    std::vector<std::uint8_t> Buffer;
    // How many bytes from the start of Buffer were last written (by the
    // poster or a completion); the rest is zero. A completion writes its
    // record and path and clears what an earlier one left beyond them, so
    // that a 64 KiB area is not cleared for each request.
    std::size_t Filled = 0;
};

class IFsdDevice {
public:
    virtual ~IFsdDevice() = default;

    // Posts GET_REQUEST with the first 56 bytes of io.Buffer. TRUE when it is
    // in flight (the ERROR_IO_PENDING case) or already done.
    virtual BOOL GetRequest(FsdIo& io) = 0;
    // Posts COMPLETE_REQUEST with the reply. TRUE as for GetRequest.
    virtual BOOL CompleteRequest(FsdIo& io, const FsdRequest& reply) = 0;
    // Posts COMPLETE_REQUEST with the reply into done and then GET_REQUEST
    // into next, as the two calls above would; a device may hand the driver
    // both at once. The result is the COMPLETE's; next is posted only after
    // it, and *nextPosted says whether it was (as GetRequest's result).
    virtual BOOL CompleteAndGetRequest(FsdIo& done, const FsdRequest& reply, FsdIo& next,
                                       BOOL* nextPosted) {
        *nextPosted = FALSE;
        if (!CompleteRequest(done, reply)) {
            return FALSE;
        }
        *nextPosted = GetRequest(next);
        return TRUE;
    }
    // Waits at most timeoutMs for io to complete and returns its status word.
    // Returns early (still STATUS_PENDING) after Interrupt.
    virtual NTSTATUS WaitIo(FsdIo& io, int timeoutMs) = 0;
    // Whether the driver gave up on the request it handed out as requestId
    // (its caller was told it failed), as far as it has said so by now:
    // what it sent is read without waiting. Asked once per request.
    virtual bool GaveUp(DWORD requestId) = 0;
    // Abandons whatever is in flight.
    virtual void CancelIo() = 0;
    // Makes a WaitIo in progress (or the next one) return at once.
    virtual void Interrupt() = 0;

    // A synchronous control code with its output buffer; outLength is the
    // length the caller passes with it. FALSE on failure or after a time-out.
    virtual BOOL Control(DWORD code, const void* buffer, std::size_t bufferSize,
                         DWORD outLength) = 0;

    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
};

} // namespace kestrune
