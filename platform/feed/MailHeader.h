#pragma once
// What the component takes from a mail's header to name its file: the
// decoded subject and the sending time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::feed {

struct MailHeader {
    std::string subject;              // decoded (RFC 2047), UTF-8
    std::optional<std::int64_t> date; // seconds since 1970; nullopt when missing or bad
};

// Parses the header of a mail (or a whole mail) with GMime.
MailHeader ParseMailHeader(std::string_view mail);

// The file name stem of a mail: its date in local time and its subject,
// "2009-12-25 14.30.05 Subject", made safe for a name of the folder.
std::string MailFileStem(const MailHeader& header, std::int64_t fallbackTime);

// "%Y%m%d%H%M%S" in local time (the seconds may be missing) to seconds
// since 1970; nullopt when the text is no valid time.
std::optional<std::int64_t> ParseLocalStamp(std::string_view text);

} // namespace kestrune::feed
