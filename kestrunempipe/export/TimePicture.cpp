/*
 * Fills in Windows-style date and time pictures for a LocalTime using fixed English names. Format
 * scans the picture from left to right. Quoted text is copied, each run of one active letter is
 * counted and handed to Element, and every other character is copied as it is. The three public
 * formatters differ only in which letter set is active. ToLocalTime is the usual way to get the
 * LocalTime from seconds since 1970.
 */
#include "kestrunempipe/export/TimePicture.h"

#include <ctime>

namespace kestrune::mpipe {

namespace {

constexpr const char* kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// Pads with leading zeros up to width but never cuts. Number(5, 2) gives "05", and Number(2009, 2)
// stays "2009".
std::string Number(int value, int width) {
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return s;
}

// Every name in both tables has at least three characters, so this never reads past the name.
std::string Abbrev(const char* name) {
    return std::string(name, 3);
}

bool IsDateLetter(char c) {
    return c == 'd' || c == 'M' || c == 'y' || c == 'g';
}

bool IsTimeLetter(char c) {
    return c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't';
}

// n is the length of the run. For d and M, one or two letters give the number at that width, three
// give the abbreviation and four or more the full name. For y, more than two letters always give
// four digits, so "yyy" and "yyyy" both yield "2009".
std::string Element(const LocalTime& t, char c, std::size_t n) {
    switch (c) {
    case 'd':
        if (n <= 2)
            return Number(t.day, static_cast<int>(n));
        // The modulo keeps the index inside the seven names for any day of week from 0 upward.
        return n == 3 ? Abbrev(kDayNames[t.dayOfWeek % 7]) : kDayNames[t.dayOfWeek % 7];
    case 'M':
        if (n <= 2)
            return Number(t.month, static_cast<int>(n));
        // Maps month 1 to index 0 and month 12 to index 11.
        return n == 3 ? Abbrev(kMonthNames[(t.month + 11) % 12]) : kMonthNames[(t.month + 11) % 12];
    case 'y':
        if (n <= 2)
            return Number(t.year % 100, static_cast<int>(n));
        return Number(t.year, 4);
    case 'g':
        return "A.D.";
    case 'h': {
        // Hour 0 and hour 12 both show as 12. Hour 14 gives 2, which "hh" prints as "02".
        const int h12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
        return Number(h12, n >= 2 ? 2 : 1);
    }
    case 'H':
        return Number(t.hour, n >= 2 ? 2 : 1);
    case 'm':
        return Number(t.minute, n >= 2 ? 2 : 1);
    case 's':
        return Number(t.second, n >= 2 ? 2 : 1);
    case 't':
        // Noon and later count as PM, so hour 12 gives "PM" and hour 0 gives "AM".
        return n >= 2 ? (t.hour < 12 ? "AM" : "PM") : (t.hour < 12 ? "A" : "P");
    default:
        return std::string(n, c);
    }
}

std::string Format(const LocalTime& t, std::string_view picture, bool date, bool time) {
    std::string out;
    std::size_t i = 0;
    while (i < picture.size()) {
        const char c = picture[i];
        if (c == '\'') {
            // Quoted text; '' inside or outside quotes is one quote.
            ++i;
            // A doubled quote outside a quoted run emits one quote. In "'o''clock'" the inner pair
            // emits one quote, giving o'clock. A quote that is never closed copies the rest of the
            // picture.
            if (i < picture.size() && picture[i] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            while (i < picture.size()) {
                if (picture[i] == '\'') {
                    if (i + 1 < picture.size() && picture[i + 1] == '\'') {
                        out += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += picture[i++];
            }
            continue;
        }
        // A letter of the inactive kind is copied like any other character. FormatDatePicture on
        // "HH" returns "HH".
        if ((date && IsDateLetter(c)) || (time && IsTimeLetter(c))) {
            std::size_t n = 1;
            while (i + n < picture.size() && picture[i + n] == c)
                ++n;
            out += Element(t, c, n);
            i += n;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

} // namespace

std::optional<LocalTime> ToLocalTime(std::int64_t unixSeconds) {
    const std::time_t tt = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    // localtime_r follows the process's time zone. Its failure becomes nullopt instead of a zeroed
    // time.
    if (!localtime_r(&tt, &tm))
        return std::nullopt;
    LocalTime t;
    // tm counts years from 1900 and months from 0, while LocalTime uses the calendar year and
    // months 1 to 12.
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.dayOfWeek = tm.tm_wday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
}

std::string FormatDatePicture(const LocalTime& t, std::string_view picture) {
    return Format(t, picture, true, false);
}

std::string FormatTimePicture(const LocalTime& t, std::string_view picture) {
    return Format(t, picture, false, true);
}

std::string FormatDateTimePicture(const LocalTime& t, std::string_view picture) {
    return Format(t, picture, true, true);
}

} // namespace kestrune::mpipe
