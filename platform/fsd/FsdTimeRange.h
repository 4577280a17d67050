#pragma once
// The file times a volume can hold. An ext2 image with 128-byte inodes keeps
// a time as whole seconds in a signed 32-bit field, so only times from
// 1901-12-13 20:45:52 to 2038-01-19 03:14:07 UTC; the kernel's own driver
// keeps a time outside at the nearer end of that range, but fuse2fs wraps it
// round (2040 reads back as 1903). kestrunefd tells kestrunefsd the range of
// the image it attached, and kestrunefsd keeps a time set through the mount
// within it as the kernel does, whichever way the image is served. A volume
// told of no range (a plain folder) takes every time as given. (The engine,
// which writes the image past the mount, keeps a time the volume did not
// take as given at the nearer end of the same range.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <time.h>

namespace kestrune::fsd {

struct FsdTimeRange {
    std::int64_t Earliest = 0; // seconds since 1970, UTC
    std::int64_t Latest = 0;
    bool operator==(const FsdTimeRange&) const = default;
};

// The range of a signed 32-bit count of seconds.
inline constexpr FsdTimeRange FSD_32BIT_TIMES{-2147483648LL, 2147483647LL};

// "EARLIEST:LATEST" ("-2147483648:2147483647").
std::string FormatTimeRange(const FsdTimeRange& range);
// The range such a text gives; none for any other text, or one whose
// earliest time lies after its latest.
std::optional<FsdTimeRange> ParseTimeRange(std::string_view text);

// t as the volume keeps it: a time outside the range becomes the nearer end
// of it (whole seconds); others stay as they are.
struct timespec KeepWithin(const struct timespec& t, const FsdTimeRange& range);

} // namespace kestrune::fsd
