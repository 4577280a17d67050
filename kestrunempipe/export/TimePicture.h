#pragma once
// Dates and times formatted by pictures as the Windows date and time
// formatters take them ("yyyy-MM-dd, ddd", "HH.mm tt"), with one fixed
// locale (English day and month names, "AM"/"PM"), so the names of the mail
// folders never depend on the machine.
//
// Date pictures: d dd (day), ddd dddd (day name), M MM (month), MMM MMMM
// (month name), y yy (two-digit year), yyyy (year), g gg (era). Time
// pictures: h hh (12-hour), H HH (24-hour), m mm, s ss, t (A/P), tt (AM/PM).
// Text in single quotes is copied ('' is a quote); every other character is
// copied as it is. The output is never read again as a picture.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::mpipe {

// A broken-down local time (the fields of a SYSTEMTIME).
struct LocalTime {
    int year = 1601;
    int month = 1;     // 1-12
    int day = 1;       // 1-31
    int dayOfWeek = 0; // 0 Sunday - 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local time (by the process's time zone) of seconds since 1970.
std::optional<LocalTime> ToLocalTime(std::int64_t unixSeconds);

// The date pictures of picture filled in; time letters are copied.
std::string FormatDatePicture(const LocalTime& t, std::string_view picture);
// The time pictures of picture filled in; date letters are copied.
std::string FormatTimePicture(const LocalTime& t, std::string_view picture);
// Both kinds of pictures in one pass.
std::string FormatDateTimePicture(const LocalTime& t, std::string_view picture);

} // namespace kestrune::mpipe
