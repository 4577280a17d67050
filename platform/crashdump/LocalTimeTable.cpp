/*
 * Converts UTC times to local calendar fields using UTC offsets recorded ahead of time. Build
 * samples the zone's offset once a day and pins each change to the second by bisection. ToLocal
 * takes the offset of the last entry starting at or before the time and breaks the shifted seconds
 * down with plain arithmetic. Build must run first; on an unbuilt table ToLocal applies offset 0.
 */
#include "platform/crashdump/LocalTimeTable.h"

namespace kestrune::crashdump {

namespace {

long OffsetAt(std::time_t t) {
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr)
        return 0;
    return tm.tm_gmtoff;
}

} // namespace

LocalTime BreakDownSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so negative input is moved to the previous day: -1 gives day
    // -1 and 86399, that is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // Traced for seconds = 86400: z 719469, era 4, doe 135081, yoe 369, doy 307, mp 10, so d = 2,
    // m = 1 and y = 1970, giving 1970-01-02.
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    LocalTime t;
    t.year = static_cast<int>(y);
    t.month = static_cast<int>(m);
    t.day = static_cast<int>(d);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>((rest % 3600) / 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

void LocalTimeTable::Build(std::time_t from, std::time_t span) {
    tzset();
    count_ = 0;
    entries_[count_++] = Entry{from, OffsetAt(from)};
    const std::time_t step = 86400;
    std::time_t prev = from;
    // A full table stops the scan, so later times keep the last recorded offset.
    for (std::time_t t = from + step; t <= from + span && count_ < kMaxEntries; t += step) {
        const long offset = OffsetAt(t);
        if (offset == entries_[count_ - 1].offset) {
            prev = t;
            continue;
        }
        // The first second of the new offset lies in (prev, t].
        std::time_t lo = prev, hi = t;
        // Invariant: lo does not show the new offset and hi does. The loop halves the gap until hi
        // is the first second of the change.
        while (hi - lo > 1) {
            const std::time_t mid = lo + (hi - lo) / 2;
            if (OffsetAt(mid) == offset)
                hi = mid;
            else
                lo = mid;
        }
        entries_[count_++] = Entry{hi, offset};
        prev = t;
    }
}

LocalTime LocalTimeTable::ToLocal(std::time_t utc) const {
    long offset = 0;
    for (int i = 0; i < count_; ++i) {
        if (i > 0 && entries_[i].from > utc)
            break;
        offset = entries_[i].offset;
    }
    return BreakDownSeconds(static_cast<std::int64_t>(utc) + offset);
}

} // namespace kestrune::crashdump
