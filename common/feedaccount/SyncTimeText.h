#pragma once
// The "SyncTime" value of a feed account: the local time of the last run as
// "%Y%m%d%H%M%S". It is read back by fixed positions to the minute (the
// seconds are taken as 0).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

// t (seconds since 1970) as local time "%Y%m%d%H%M%S".
std::string FormatSyncTime(std::int64_t t);

// The time a SyncTime text stands for, to the minute, in local time with the
// daylight-saving state the conversion finds. nullopt when the text does not
// hold twelve digits that form a real date and time after 1970.
std::optional<std::int64_t> ParseSyncTime(std::string_view text);

} // namespace kestrune
