/*
 * Uses GMime to read a mail's subject and date, builds a file name stem from them, and parses
 * compact local time stamps. GMime is initialised once per process, on the first parse.
 */
#include "platform/feed/MailHeader.h"

#include "platform/feed/FeedFiles.h"

#include <ctime>
#include <gmime/gmime.h>
#include <mutex>

namespace kestrune::feed {

namespace {

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

} // namespace

MailHeader ParseMailHeader(std::string_view mail) {
    InitGMime();
    MailHeader out;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(mail.data(), mail.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    // A mail GMime cannot parse yields an empty subject and no date.
    if (!message)
        return out;
    if (const char* subject = g_mime_message_get_subject(message))
        out.subject = subject;
    if (GDateTime* date = g_mime_message_get_date(message))
        out.date = g_date_time_to_unix(date);
    g_object_unref(message);
    return out;
}

std::string MailFileStem(const MailHeader& header, std::int64_t fallbackTime) {
    // A mail without a usable date is named by fallbackTime instead.
    const std::time_t t = static_cast<std::time_t>(header.date ? *header.date : fallbackTime);
    std::tm tm{};
    char stamp[32] = "";
    // If localtime_r fails, the stamp stays empty and the stem starts with the space.
    if (localtime_r(&t, &tm))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &tm);
    std::string subject = CleanFileName(header.subject, 100);
    if (subject.empty())
        subject = "(no subject)";
    return std::string(stamp) + " " + subject;
}

std::optional<std::int64_t> ParseLocalStamp(std::string_view text) {
    // "200912251430" (12 digits) is 2009-12-25 14:30:00 local time; 14 digits add the seconds.
    if (text.size() != 12 && text.size() != 14)
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    auto num = [&](std::size_t pos, std::size_t len) {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(4, 2) - 1;
    tm.tm_mday = num(6, 2);
    tm.tm_hour = num(8, 2);
    tm.tm_min = num(10, 2);
    tm.tm_sec = text.size() == 14 ? num(12, 2) : 0;
    // tm_isdst = -1 lets mktime decide whether daylight saving time applies.
    tm.tm_isdst = -1;
    // Years before 1970 are rejected. Day 31 passes for any month, and mktime then normalises it,
    // for example February 31 to a day in early March.
    if (tm.tm_year < 70 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
        tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
        return std::nullopt;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

} // namespace kestrune::feed
