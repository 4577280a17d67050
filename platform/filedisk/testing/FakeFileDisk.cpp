/*
 * Stands in for the file-disk control device in tests. The constructor installs an opener that
 * hands out FakeDevice objects bound to this FakeFileDisk, and the destructor installs an empty
 * opener. Each device forwards its requests to Answer, which records the code and input bytes and
 * takes the next scripted failure for that code. Each device also reports its own destruction
 * through Closed. Every field is read and written under mutex_, and the FakeFileDisk must outlive
 * every device it handed out, since each device holds a reference to it.
 */
#include "platform/filedisk/testing/FakeFileDisk.h"

#include "platform/win/Win32Error.h"

namespace kestrune::testing {

namespace {

class FakeDevice final : public IFileDiskDevice {
public:
    explicit FakeDevice(FakeFileDisk& disk) : disk_(disk) {}
    // Counts one close per destroyed device, so CloseCount matches OpenCount once every device is
    // gone.
    ~FakeDevice() override { disk_.Closed(); }
    BOOL DeviceIoControl(DWORD code, const void* input, std::size_t size) override {
        return disk_.Answer(code, input, size);
    }

private:
    FakeFileDisk& disk_;
};

} // namespace

FakeFileDisk::FakeFileDisk() {
    // The opener captures this, which is why the destructor resets the opener before the object
    // goes away.
    SetFileDiskOpener([this]() -> std::unique_ptr<IFileDiskDevice> {
        std::lock_guard<std::mutex> lock(mutex_);
        if (absent_) {
            // The error is set before the null return so the caller reads ERROR_FILE_NOT_FOUND
            // from GetLastError.
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        ++opened_;
        return std::make_unique<FakeDevice>(*this);
    });
}

FakeFileDisk::~FakeFileDisk() {
    SetFileDiskOpener({});
}

void FakeFileDisk::SetAbsent(bool absent) {
    std::lock_guard<std::mutex> lock(mutex_);
    absent_ = absent;
}

// New errors go behind any already queued for the code. For example, FailNext(c, {5}) and then
// FailNext(c, {6}) make the next two requests with c fail with 5 and then 6, and the third
// succeed.
void FakeFileDisk::FailNext(DWORD code, std::vector<DWORD> errors) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (DWORD e : errors)
        failures_[code].push_back(e);
}

std::vector<FakeFileDiskCall> FakeFileDisk::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<DWORD> FakeFileDisk::Codes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DWORD> out;
    for (const auto& c : calls_)
        out.push_back(c.Code);
    return out;
}

int FakeFileDisk::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

int FakeFileDisk::CloseCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

BOOL FakeFileDisk::Answer(DWORD code, const void* input, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    FakeFileDiskCall call;
    call.Code = code;
    // A null or empty input is recorded as an empty Input.
    if (input != nullptr && size > 0) {
        const auto* p = static_cast<const std::uint8_t*>(input);
        call.Input.assign(p, p + size);
    }
    calls_.push_back(std::move(call));
    auto it = failures_.find(code);
    if (it != failures_.end() && !it->second.empty()) {
        const DWORD error = it->second.front();
        it->second.pop_front();
        SetLastError(error);
        return FALSE;
    }
    // Success clears the last error so that a scripted error from an earlier call does not linger.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void FakeFileDisk::Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closed_;
}

} // namespace kestrune::testing
