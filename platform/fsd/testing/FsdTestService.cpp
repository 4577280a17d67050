/*
 * Plays the service's side of the daemon's control socket for tests. A loop thread posts a GET,
 * polls it in 50 ms steps, decodes the request into a Seen, calls the test's inspect and answer
 * callbacks, records the request and replies. One mutex guards the callbacks, the listing
 * durations, the record and the stop, hold and heartbeat flags. One condition variable wakes the
 * loop, the heartbeat thread and WaitForRequests. Run and Heartbeat need a device that opened, and
 * Stop (also run by the destructor) ends both threads.
 */
#include "platform/fsd/testing/FsdTestService.h"

#include "platform/fsd/FsdControlCodes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kestrune::fsd::testing {

// Fills a zero-initialized buffer of FSD_ROOT_FOLDER_BUFFER_CHARS units with a backslash and the
// name, leaving the rest zero; the size is passed in bytes and the last argument is the text's
// length in units, e.g. name "P" gives "\P" and 2.
BOOL SendRoot(IFsdDevice& device, const std::u16string& name) {
    std::vector<char16_t> buffer(FSD_ROOT_FOLDER_BUFFER_CHARS, 0);
    std::u16string text = u"\\" + name;
    std::copy(text.begin(), text.end(), buffer.begin());
    return device.Control(IOCTL_FSD_ADD_ROOT_FOLDER, buffer.data(), buffer.size() * 2,
                          static_cast<DWORD>(text.size()));
}

TestService::TestService(const std::string& socketPath)
    : device_(FsdSocketDevice::Open(socketPath)) {}

void TestService::SetAnswer(std::function<NTSTATUS(const Seen&)> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

void TestService::SetListingStands(std::chrono::milliseconds stands) {
    std::lock_guard<std::mutex> lock(mutex_);
    listingStands_ = stands;
}

void TestService::SetNewFolderListingStands(std::chrono::milliseconds stands) {
    std::lock_guard<std::mutex> lock(mutex_);
    newFolderListingStands_ = stands;
}

void TestService::SetInspect(std::function<std::string(const Seen&)> inspect) {
    std::lock_guard<std::mutex> lock(mutex_);
    inspect_ = std::move(inspect);
}

void TestService::Run() {
    thread_ = std::thread([this] { Loop(); });
}

// Flags are changed under the lock before waking every waiter: a Loop held before answering
// returns without replying, and the heartbeat thread leaves its wait. Pending I/O is cancelled
// only after both threads have been joined.
void TestService::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        hold_ = false;
        beating_ = false;
    }
    cv_.notify_all();
    if (device_) {
        device_->Interrupt();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (heartbeat_.joinable()) {
        heartbeat_.join();
    }
    if (device_) {
        device_->CancelIo();
    }
}

void TestService::Hold(bool hold) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_ = hold;
    }
    cv_.notify_all();
}

// Turning on starts a thread only if none runs, so a second call keeps the first interval; turning
// off wakes its wait and joins it. The device call runs unlocked, so setters and Hold are not
// blocked meanwhile.
void TestService::Heartbeat(bool on, std::chrono::milliseconds interval) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        beating_ = on;
    }
    cv_.notify_all();
    if (!on) {
        if (heartbeat_.joinable()) {
            heartbeat_.join();
        }
        return;
    }
    if (heartbeat_.joinable()) {
        return;
    }
    heartbeat_ = std::thread([this, interval] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (beating_ && !stop_) {
            lock.unlock();
            device_->Control(IOCTL_FSD_HEARTBEAT, nullptr, 0, 0);
            lock.lock();
            cv_.wait_for(lock, interval, [this] { return !beating_ || stop_; });
        }
    });
}

bool TestService::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

std::vector<Seen> TestService::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(seen_, {});
}

void TestService::Loop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                return;
            }
        }
        FsdIo io;
        io.Buffer.assign(FSD_REQUEST_BUFFER_SIZE, 0);
        // Stop_ is checked between 50 ms polls so Stop can end a wait that no request ends; a
        // failed GET or a non-success status ends the loop.
        if (!device_->GetRequest(io)) {
            return;
        }
        while (device_->WaitIo(io, 50) == STATUS_PENDING) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) {
                return;
            }
        }
        if (io.Internal != STATUS_SUCCESS) {
            return;
        }
        FsdRequest req;
        std::memcpy(&req, io.Buffer.data(), sizeof req);
        Seen s;
        s.Type = req.RequestType;
        s.Path = ReadFsdRequestPath(req, io.Buffer.data() + FSD_REQUEST_SIZE, FSD_DATA_AREA_SIZE);
        s.IsDirectory = req.IsDirectory;
        s.OpenExisting = req.OpenExisting;
        // Copied under the lock and called outside it, so a callback may call the setters without
        // deadlocking on the non-recursive mutex.
        std::function<NTSTATUS(const Seen&)> answer;
        std::function<std::string(const Seen&)> inspect;
        DWORD stands = 0;
        DWORD newFolderStands = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answer = answer_;
            inspect = inspect_;
            stands = static_cast<DWORD>(listingStands_.count());
            newFolderStands = static_cast<DWORD>(newFolderListingStands_.count());
        }
        s.Note = inspect(s);
        NTSTATUS status = answer(s);
        {
            // Recorded and announced before the hold wait, so a test can see a held request
            // through WaitForRequests and Take while its answer has not gone out.
            std::unique_lock<std::mutex> lock(mutex_);
            seen_.push_back(s);
            cv_.notify_all();
            cv_.wait(lock, [&] { return !hold_ || stop_; });
            if (stop_) {
                return;
            }
        }
        // Only a folder query, or a folder create with a non-negative status, carries a listing
        // duration; with defaults that is 60000 ms and 0 ms.
        FsdRequest reply = MakeFsdReply(req, status);
        if (req.RequestType == static_cast<DWORD>(FsdRequestType::FolderQuery)) {
            reply.ListingStandsMs = stands;
        } else if (req.RequestType == static_cast<DWORD>(FsdRequestType::CreateOrOpen) &&
                   req.IsDirectory != 0 && status >= 0) {
            reply.ListingStandsMs = newFolderStands;
        }
        FsdIo done;
        if (device_->CompleteRequest(done, reply)) {
            while (device_->WaitIo(done, 50) == STATUS_PENDING) {
            }
        }
    }
}

} // namespace kestrune::fsd::testing
