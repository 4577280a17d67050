/*
 * Converts between seconds since 1970 and the "%Y%m%d%H%M%S" local-time text kept in "SyncTime".
 * FormatSyncTime goes through localtime_r and strftime. ParseSyncTime reads the first twelve
 * characters at fixed positions with Digits, checks the ranges itself with DaysInMonth, and
 * converts the result with mktime. Both depend on the process time zone, so a text written in one
 * zone reads back shifted in another.
 */
#include "common/feedaccount/SyncTimeText.h"

#include <ctime>

namespace kestrune {

namespace {

// The number at text[pos, pos+len) when it is all ASCII digits.
std::optional<int> Digits(std::string_view text, std::size_t pos, std::size_t len) {
    // The caller keeps pos+len within text; ParseSyncTime checks for twelve characters first. At
    // most four digits are read, so value cannot overflow int.
    int value = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 2000 is a leap year, 1900 is not, so February of 2000 has 29 days and
    // February of 1900 has 28.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

std::string FormatSyncTime(std::int64_t t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    // A time that localtime_r cannot convert gives an empty text rather than a text built from an
    // unset tm.
    if (!localtime_r(&tt, &tm))
        return std::string();
    char buf[32];
    // strftime returns 0 when the text does not fit, which gives an empty string; fourteen digits
    // fit easily in 32 bytes.
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
    return std::string(buf, n);
}

std::optional<std::int64_t> ParseSyncTime(std::string_view text) {
    // Anything after the twelfth character, such as the seconds, is ignored; a ten-character text
    // like "2009122514" fails here.
    if (text.size() < 12)
        return std::nullopt;
    const auto year = Digits(text, 0, 4);
    const auto month = Digits(text, 4, 2);
    const auto day = Digits(text, 6, 2);
    const auto hour = Digits(text, 8, 2);
    const auto minute = Digits(text, 10, 2);
    if (!year || !month || !day || !hour || !minute)
        return std::nullopt;
    // mktime would quietly turn month 13 or 31 February into another date.
    if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 ||
        *day > DaysInMonth(*year, *month) || *hour > 23 || *minute > 59)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime gives -1 on failure, and a local time just after 1970 in a zone east of UTC can come
    // out at or below 0; both are refused.
    if (t <= 0)
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace kestrune
