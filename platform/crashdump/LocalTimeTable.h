#pragma once
// Local time inside a signal handler. The C library's local-time functions
// take locks and may read time-zone files, so the offsets from UTC are
// recorded ahead, outside the handler, for a span of time; the handler then
// converts with plain arithmetic.
#include <cstdint>
#include <ctime>

namespace kestrune::crashdump {

struct LocalTime {
    int year = 1970; // four digits
    int month = 1;   // 1-12
    int day = 1;     // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The calendar fields of seconds since 1970 with no offset applied.
LocalTime BreakDownSeconds(std::int64_t seconds);

class LocalTimeTable {
public:
    // Records the UTC offsets of the current time zone from `from` for
    // `span` seconds, with every change found to the second. Not signal-safe.
    void Build(std::time_t from, std::time_t span);

    // The local time of a UTC time; times before the table use its first
    // offset, times after it the last one. Async-signal-safe.
    LocalTime ToLocal(std::time_t utc) const;

    int changes() const { return count_ > 0 ? count_ - 1 : 0; }

private:
    struct Entry {
        std::time_t from;
        long offset;
    };
    static constexpr int kMaxEntries = 64;
    Entry entries_[kMaxEntries] = {};
    int count_ = 0;
};

} // namespace kestrune::crashdump
