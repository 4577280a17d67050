#pragma once
// A point in time as UTC seconds since 1970, the form in which file times
// are compared with the times kept in sync records.
#include <compare>
#include <cstdint>

namespace kestrune {

class CTime {
public:
    CTime() = default;
    explicit constexpr CTime(std::int64_t seconds) : time_(seconds) {}

    constexpr std::int64_t GetTime() const { return time_; }

    constexpr auto operator<=>(const CTime&) const = default;

private:
    std::int64_t time_ = 0;
};

} // namespace kestrune
