/*
 * Parses the text of /proc/<pid>/maps line by line without allocating: MapsCursor walks a caller's
 * buffer, cutting it at newlines and handing each line to ParseLine, which fills a MapsLine whose
 * path still points into that buffer. The small scanners advance a shared pointer by reference and
 * report whether they consumed anything, so one failed step rejects the whole line. SameFile then
 * compares two parsed lines by device, inode and path bytes.
 */
#include "platform/crashdump/ProcMaps.h"

namespace kestrune::crashdump {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts any run of hex digits of either case and fails only when there is none, leaving p on the
// first non-digit.
bool ParseHex(const char*& p, const char* end, std::uint64_t& out) {
    out = 0;
    const char* begin = p;
    while (p < end && HexDigit(*p) >= 0) {
        out = (out << 4) | static_cast<std::uint64_t>(HexDigit(*p));
        ++p;
    }
    return p != begin;
}

bool ParseDec(const char*& p, const char* end, std::uint64_t& out) {
    out = 0;
    const char* begin = p;
    while (p < end && *p >= '0' && *p <= '9') {
        out = out * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    return p != begin;
}

bool Expect(const char*& p, const char* end, char c) {
    if (p < end && *p == c) {
        ++p;
        return true;
    }
    return false;
}

void SkipSpaces(const char*& p, const char* end) {
    while (p < end && *p == ' ')
        ++p;
}

// Expects "start-end perms offset major:minor inode path", for example "1000-2000 r-xp 00000000
// 08:01 1234 /lib/x.so"; the path part may be empty for anonymous mappings.
bool ParseLine(const char* p, const char* end, MapsLine& line) {
    std::uint64_t major = 0, minor = 0;
    line = MapsLine{};
    if (!ParseHex(p, end, line.start) || !Expect(p, end, '-') || !ParseHex(p, end, line.end) ||
        !Expect(p, end, ' '))
        return false;
    // The four permission letters plus the following space must still be in the buffer before they
    // are indexed.
    if (end - p < 5)
        return false;
    line.readable = p[0] == 'r';
    line.executable = p[2] == 'x';
    p += 4;
    if (!Expect(p, end, ' ') || !ParseHex(p, end, line.offset) || !Expect(p, end, ' ') ||
        !ParseHex(p, end, major) || !Expect(p, end, ':') || !ParseHex(p, end, minor) ||
        !Expect(p, end, ' ') || !ParseDec(p, end, line.inode))
        return false;
    line.devMajor = static_cast<unsigned>(major);
    line.devMinor = static_cast<unsigned>(minor);
    SkipSpaces(p, end);
    line.path = p;
    line.pathLength = static_cast<std::size_t>(end - p);
    // A line whose end is not above its start is rejected even though every field parsed.
    return line.end > line.start;
}

} // namespace

bool MapsCursor::Next(MapsLine& line) {
    while (pos_ < length_) {
        const char* begin = text_ + pos_;
        const char* end = begin;
        while (end < text_ + length_ && *end != '\n')
            ++end;
        const bool complete = end < text_ + length_;
        // Skips the newline; once the unterminated tail is met, pos_ passes length_, so every
        // later call returns false at once.
        pos_ = static_cast<std::size_t>(end - text_) + 1;
        // A line cut off by a full buffer is dropped rather than misread.
        if (!complete)
            return false;
        if (ParseLine(begin, end, line))
            return true;
    }
    return false;
}

bool SameFile(const MapsLine& a, const MapsLine& b) {
    if (a.inode != b.inode || a.devMajor != b.devMajor || a.devMinor != b.devMinor ||
        a.pathLength != b.pathLength)
        return false;
    // Lengths are already equal here, so a byte-by-byte compare is enough because neither path is
    // NUL-terminated.
    for (std::size_t i = 0; i < a.pathLength; ++i)
        if (a.path[i] != b.path[i])
            return false;
    return true;
}

} // namespace kestrune::crashdump
