#pragma once
// The one application log of the kestrune process. Each line is the local
// time as "%d.%m.%Y %H:%M:%S ", the message (at most 1001 UTF-16 units, cut at
// a character boundary) and "\r\n": at most 1023 UTF-16 units in all. The log
// writes no file; it hands its lines to one attached ILogReceiver. Lines
// written while none is attached are held (up to kMaxPendingBytes, the oldest
// lines dropped beyond that) and handed over, in one text, by the next Write
// once a receiver is there. Nothing is recorded while the log is off.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "kestrune/core/log/ILogReceiver.h"
#include "platform/win/WinTypes.h"

namespace kestrune {

class CApplicationLog {
public:
    static constexpr std::size_t kMaxMessageUnits = 1001;
    static constexpr std::size_t kMaxLineUnits = 1023;
    static constexpr std::size_t kMaxPendingBytes = 4u << 20;

    // Source of the current time (seconds since 1970, UTC); the stamp shows
    // it as local time.
    using Clock = std::function<std::time_t()>;

    // The process-wide log, created on first use, disabled, with no receiver.
    // It is never destroyed, so threads may write until the process ends.
    static CApplicationLog& Instance();

    // A separate log for tests; the program uses Instance().
    CApplicationLog();
    CApplicationLog(const CApplicationLog&) = delete;
    CApplicationLog& operator=(const CApplicationLog&) = delete;

    void Enable(BOOL on);
    BOOL IsEnabled() const { return enabled_.load() ? TRUE : FALSE; }

    // Attaches a consumer, or detaches it with null. Pending text is handed
    // over by the next Write, not here. The receiver is not owned.
    void SetReceiver(ILogReceiver* receiver);

    // Records one line. Text from outside the program goes in as an argument
    // of "%s", never as the format.
    void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void WriteV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // Replaces the time source (tests); null restores the system clock.
    void SetClock(Clock clock);

    // Bytes of text held for the next receiver.
    std::size_t PendingBytes() const;

private:
    void Deliver(const std::string& line);

    std::atomic<bool> enabled_{false};
    // Recursive so that a receiver may detach itself from inside Receive.
    mutable std::recursive_mutex mutex_;
    ILogReceiver* receiver_ = nullptr;
    std::deque<std::string> pending_;
    std::size_t pendingBytes_ = 0;
    Clock clock_;
};

} // namespace kestrune
