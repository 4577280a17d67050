/*
 * Converts a time range to and from its "EARLIEST:LATEST" text, and clamps a timespec to the
 * nearer end of a range.
 */
#include "platform/fsd/FsdTimeRange.h"

#include <charconv>

namespace kestrune::fsd {

namespace {

std::optional<std::int64_t> ParseSeconds(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An empty text, trailing characters, a leading "+" and values beyond int64 all fail.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string FormatTimeRange(const FsdTimeRange& range) {
    return std::to_string(range.Earliest) + ":" + std::to_string(range.Latest);
}

std::optional<FsdTimeRange> ParseTimeRange(std::string_view text) {
    // The search for the colon starts at index 1 so that a leading minus is skipped. For example,
    // "-5:10" splits at index 2, while ":5" finds no colon and is refused.
    const auto colon = text.find(':', 1); // the earliest time may begin with "-"
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto earliest = ParseSeconds(text.substr(0, colon));
    const auto latest = ParseSeconds(text.substr(colon + 1));
    if (!earliest || !latest || *earliest > *latest) {
        return std::nullopt;
    }
    return FsdTimeRange{*earliest, *latest};
}

struct timespec KeepWithin(const struct timespec& t, const FsdTimeRange& range) {
    struct timespec kept = t;
    // For example, 2147483648 seconds against FSD_32BIT_TIMES becomes 2147483647 with zero
    // nanoseconds. A time inside the range keeps its nanoseconds.
    if (static_cast<std::int64_t>(t.tv_sec) > range.Latest) {
        kept.tv_sec = static_cast<time_t>(range.Latest);
        kept.tv_nsec = 0;
    } else if (static_cast<std::int64_t>(t.tv_sec) < range.Earliest) {
        kept.tv_sec = static_cast<time_t>(range.Earliest);
        kept.tv_nsec = 0;
    }
    return kept;
}

} // namespace kestrune::fsd
