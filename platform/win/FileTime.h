#pragma once
// FILETIME (100 ns ticks since 1601-01-01 UTC) and conversions to UTC seconds.
#include <cstdint>

namespace kestrune {

struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL; // 1970-01-01 in ticks
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000LL;

constexpr std::uint64_t FileTimeToTicks(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

constexpr FILETIME TicksToFileTime(std::uint64_t ticks) {
    return FILETIME{static_cast<std::uint32_t>(ticks & 0xFFFFFFFFu),
                    static_cast<std::uint32_t>(ticks >> 32)};
}

// UTC seconds since 1970 to FILETIME; times before 1601 give zero.
constexpr FILETIME UnixSecondsToFileTime(std::int64_t seconds) {
    const std::int64_t ticks = seconds * kFileTimeTicksPerSecond + kFileTimeUnixEpoch;
    return TicksToFileTime(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

// FILETIME to UTC seconds since 1970 (rounded down).
constexpr std::int64_t FileTimeToUnixSeconds(const FILETIME& ft) {
    const std::int64_t d = static_cast<std::int64_t>(FileTimeToTicks(ft)) - kFileTimeUnixEpoch;
    return d >= 0 ? d / kFileTimeTicksPerSecond
                  : -((-d + kFileTimeTicksPerSecond - 1) / kFileTimeTicksPerSecond);
}

} // namespace kestrune
