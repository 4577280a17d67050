/*
 * Simulates the filesystem driver's device in memory for tests. Requests pushed by a test wait in
 * queue_ until a GetRequest has registered its io, and the oldest request then fills that io.
 * CompleteRequest records each reply, and its io can be held pending to model a slow completion.
 * WaitIo blocks until an io leaves STATUS_PENDING, is cancelled, or is interrupted. All state sits
 * under mutex_, and each change notifies changed_ so the waiting helpers and WaitIo re-check it.
 */
#include "platform/fsd/FakeFsdDevice.h"

#include "platform/fsd/FsdControlCodes.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <algorithm>
#include <cstring>

namespace kestrune {

void FakeFsdDevice::PushRequest(const FsdRequest& request, const std::u16string& path) {
    FsdRequest r = request;
    // The path becomes the request's data area as UTF-16LE bytes, and DataLength is their byte
    // count.
    std::vector<std::uint8_t> area = ToUtf16LeBytes(path, true);
    r.Data = 1;
    r.DataLength = static_cast<DWORD>(area.size());
    PushRawRequest(r, std::move(area));
}

void FakeFsdDevice::PushRawRequest(const FsdRequest& request, std::vector<std::uint8_t> area) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({request, std::move(area)});
    // Fills a get that is already waiting; otherwise the request waits for the next GetRequest.
    TryCompleteLocked();
    changed_.notify_all();
}

// Runs with mutex_ held. It copies the header into the zeroed buffer and places the area after
// FSD_REQUEST_SIZE, cut to whatever room is left.
void FakeFsdDevice::TryCompleteLocked() {
    if (get_ == nullptr || queue_.empty()) {
        return;
    }
    Pending p = std::move(queue_.front());
    queue_.pop_front();
    FsdIo& io = *get_;
    std::fill(io.Buffer.begin(), io.Buffer.end(), 0);
    std::memcpy(io.Buffer.data(), &p.Request, sizeof p.Request);
    const std::size_t area = std::min(p.Area.size(), io.Buffer.size() - FSD_REQUEST_SIZE);
    std::memcpy(io.Buffer.data() + FSD_REQUEST_SIZE, p.Area.data(), area);
    io.Filled = FSD_REQUEST_SIZE + area;
    io.Internal = STATUS_SUCCESS;
    // Clearing get_ means the next queued request waits for another GetRequest.
    get_ = nullptr;
    --outstanding_;
}

void FakeFsdDevice::SetFailGet(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failGet_ = fail;
}

void FakeFsdDevice::SetFailComplete(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failComplete_ = fail;
}

void FakeFsdDevice::SetHoldComplete(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdComplete_ = hold;
    // Releasing the hold finishes the held completion with success.
    if (!hold && complete_ != nullptr) {
        complete_->Internal = STATUS_SUCCESS;
        complete_ = nullptr;
    }
    changed_.notify_all();
}

void FakeFsdDevice::GiveUp(DWORD requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // notices_ is what GaveUp reports. abandoned_ makes the later reply to this request get
    // ERROR_OPERATION_ABORTED.
    notices_.insert(requestId);
    abandoned_.insert(requestId);
}

bool FakeFsdDevice::GaveUp(DWORD requestId) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing the id means each give-up is reported only the first time it is asked for.
    return notices_.erase(requestId) != 0;
}

void FakeFsdDevice::SetControlResult(BOOL result) {
    std::lock_guard<std::mutex> lock(mutex_);
    controlResult_ = result;
}

std::vector<DWORD> FakeFsdDevice::Codes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return codes_;
}

std::vector<FakeFsdDevice::ControlCall> FakeFsdDevice::ControlCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
}

std::vector<std::string> FakeFsdDevice::TakeControlNames(std::size_t& seen) const {
    const auto calls = ControlCalls();
    std::vector<std::string> out;
    // seen is a cursor: names are given for calls from seen onward, and it is then set to the
    // count so the next call returns only newer calls. Codes other than the four named ones are
    // passed over.
    for (std::size_t i = seen; i < calls.size(); ++i) {
        const auto& c = calls[i];
        if (c.Code == IOCTL_FSD_START) {
            out.push_back("START");
        } else if (c.Code == IOCTL_FSD_STOP) {
            out.push_back("STOP");
        } else if (c.Code == IOCTL_FSD_PAUSE) {
            out.push_back("PAUSE");
        } else if (c.Code == IOCTL_FSD_ADD_ROOT_FOLDER) {
            out.push_back("ADD " +
                          Utf16ToUtf8Lossy(FromUtf16LeBytes(c.Buffer.data(), c.Buffer.size())));
        }
    }
    seen = calls.size();
    return out;
}

std::vector<FsdRequest> FakeFsdDevice::Replies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_;
}

int FakeFsdDevice::MaxOutstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxOutstanding_;
}

int FakeFsdDevice::HeartbeatCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heartbeats_;
}

int FakeFsdDevice::WaitCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waits_;
}

bool FakeFsdDevice::WaitForReplies(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // False on timeout.
    return changed_.wait_for(lock, timeout, [&] { return replies_.size() >= n; });
}

bool FakeFsdDevice::WaitForIdleGet(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // True once a GetRequest is waiting and no queued request is left to fill it.
    return changed_.wait_for(lock, timeout, [&] { return get_ != nullptr && queue_.empty(); });
}

BOOL FakeFsdDevice::GetRequest(FsdIo& io) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded even when the call then fails.
    codes_.push_back(IOCTL_FSD_GET_REQUEST);
    io.Code = IOCTL_FSD_GET_REQUEST;
    if (failGet_ || !open_) {
        io.Internal = STATUS_UNSUCCESSFUL;
        SetLastError(ERROR_GEN_FAILURE);
        changed_.notify_all();
        return FALSE;
    }
    // Grown so that TryCompleteLocked has room for the header and the area.
    if (io.Buffer.size() < FSD_REQUEST_BUFFER_SIZE) {
        io.Buffer.resize(FSD_REQUEST_BUFFER_SIZE);
    }
    io.Internal = STATUS_PENDING;
    get_ = &io;
    // outstanding_ counts gets that are neither filled nor cancelled; its peak is kept for
    // MaxOutstanding.
    ++outstanding_;
    maxOutstanding_ = std::max(maxOutstanding_, outstanding_);
    TryCompleteLocked();
    changed_.notify_all();
    // TRUE with ERROR_IO_PENDING even when the io was filled just above; the caller learns the
    // outcome through WaitIo.
    SetLastError(ERROR_IO_PENDING);
    return TRUE;
}

BOOL FakeFsdDevice::CompleteRequest(FsdIo& io, const FsdRequest& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    codes_.push_back(IOCTL_FSD_COMPLETE_REQUEST);
    io.Code = IOCTL_FSD_COMPLETE_REQUEST;
    if (failComplete_ || !open_) {
        io.Internal = STATUS_UNSUCCESSFUL;
        SetLastError(ERROR_GEN_FAILURE);
        changed_.notify_all();
        return FALSE;
    }
    // Recorded even when the completion is then held or reported as aborted.
    replies_.push_back(reply);
    io.Win32Error = abandoned_.erase(reply.RequestId) != 0 ? ERROR_OPERATION_ABORTED : 0;
    if (holdComplete_) {
        io.Internal = STATUS_PENDING;
        // A held io stays pending until SetHoldComplete(false) or CancelIo.
        complete_ = &io;
    } else {
        io.Internal = STATUS_SUCCESS;
    }
    changed_.notify_all();
    SetLastError(ERROR_IO_PENDING);
    return TRUE;
}

NTSTATUS FakeFsdDevice::WaitIo(FsdIo& io, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waits_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return io.Internal != STATUS_PENDING || interrupted_; });
    // The flag is cleared whichever way the wait ended. The return is still STATUS_PENDING after a
    // timeout or an interrupt.
    interrupted_ = false;
    return io.Internal;
}

void FakeFsdDevice::CancelIo() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a waiting get and a held completion are cancelled; an io that is already finished keeps
    // its status.
    if (get_ != nullptr) {
        get_->Internal = STATUS_CANCELLED;
        get_ = nullptr;
        --outstanding_;
    }
    if (complete_ != nullptr) {
        complete_->Internal = STATUS_CANCELLED;
        complete_ = nullptr;
    }
    changed_.notify_all();
}

void FakeFsdDevice::Interrupt() {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

BOOL FakeFsdDevice::Control(DWORD code, const void* buffer, std::size_t bufferSize,
                            DWORD outLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code == IOCTL_FSD_HEARTBEAT) {
        // Counted apart: it comes on a timer, between any other two codes.
        ++heartbeats_;
        // Fails only when the device is closed; controlResult_ does not apply here.
        return open_ ? TRUE : FALSE;
    }
    codes_.push_back(code);
    ControlCall call;
    call.Code = code;
    call.OutLength = outLength;
    if (buffer != nullptr) {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        // The caller's bytes are copied, so the caller may reuse its buffer after the call.
        call.Buffer.assign(b, b + bufferSize);
    }
    controls_.push_back(std::move(call));
    changed_.notify_all();
    // The call is recorded before this failure, so failed controls appear in ControlCalls too.
    if (!open_ || !controlResult_) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

bool FakeFsdDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void FakeFsdDevice::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pending io is left as it is. After this, gets, completions and controls fail with
    // ERROR_GEN_FAILURE, and heartbeats return FALSE.
    open_ = false;
    changed_.notify_all();
}

} // namespace kestrune
