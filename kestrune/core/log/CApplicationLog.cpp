#include "kestrune/core/log/CApplicationLog.h"

#include <cstdio>

#include "common/logtext/LogText.h"
#include "platform/win/Utf.h"

namespace kestrune {

namespace {

// Set while this thread is inside ILogReceiver::Receive: a write from there
// would re-enter delivery under the lock, so it is dropped.
thread_local bool t_inReceive = false;

struct ReceiveScope {
    ReceiveScope() { t_inReceive = true; }
    ~ReceiveScope() { t_inReceive = false; }
};

// "%d.%m.%Y %H:%M:%S " in local time; empty when the time cannot be shown.
std::string FormatStamp(std::time_t now) {
    std::tm local{};
    if (!localtime_r(&now, &local))
        return {};
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S ", &local);
    return std::string(buf, n);
}

} // namespace

CApplicationLog& CApplicationLog::Instance() {
    static CApplicationLog* const log = new CApplicationLog();
    return *log;
}

CApplicationLog::CApplicationLog() = default;

void CApplicationLog::Enable(BOOL on) {
    enabled_.store(on != FALSE);
}

void CApplicationLog::SetReceiver(ILogReceiver* receiver) {
    std::lock_guard lock(mutex_);
    receiver_ = receiver;
}

void CApplicationLog::SetClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::size_t CApplicationLog::PendingBytes() const {
    std::lock_guard lock(mutex_);
    return pendingBytes_;
}

void CApplicationLog::Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteV(format, args);
    va_end(args);
}

void CApplicationLog::WriteV(const char* format, va_list args) {
    if (!enabled_.load() || t_inReceive || !format)
        return;

    // Outside text arrives only as arguments; their control characters are
    // escaped, so no name can break the line or reach a terminal.
    const std::string text = FormatLogMessage(format, args);

    std::lock_guard lock(mutex_);
    const std::time_t now = clock_ ? clock_() : std::time(nullptr);
    std::string line = FormatStamp(now);
    line += CutToUtf16Units(text, kMaxMessageUnits);
    line += "\r\n";
    Deliver(line);
}

void CApplicationLog::Deliver(const std::string& line) {
    if (receiver_ && !pending_.empty()) {
        std::string held;
        held.reserve(pendingBytes_);
        for (const auto& l : pending_)
            held += l;
        pending_.clear();
        pendingBytes_ = 0;
        ReceiveScope scope;
        receiver_->Receive(held.c_str());
    }
    // The receiver may have detached itself while taking the held text.
    if (receiver_) {
        ReceiveScope scope;
        receiver_->Receive(line.c_str());
        return;
    }
    pending_.push_back(line);
    pendingBytes_ += line.size();
    while (pendingBytes_ > kMaxPendingBytes && pending_.size() > 1) {
        pendingBytes_ -= pending_.front().size();
        pending_.pop_front();
    }
}

} // namespace kestrune
