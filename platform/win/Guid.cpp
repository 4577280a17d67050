/*
 * Converts a GUID to and from the 38-character registry form, and makes random GUIDs with libuuid.
 * Parsing and printing use the same field layout, so a GUID survives GuidToString then
 * GuidFromString unchanged.
 */
#include "platform/win/Guid.h"

#include <cstdio>
#include <uuid/uuid.h>

namespace kestrune {

std::string GuidToString(const GUID& g) {
    // 38 characters plus the NUL need 39 bytes, so 40 never truncates.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::optional<GUID> GuidFromString(std::string_view s) {
    // Braces are stripped only as a pair on a 38-character string. A string with one brace fails
    // the 36-character check below.
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    // Reads len hex digits from position pos, in either case, into out. It returns false at the
    // first other character, which rejects signs and spaces that a library parser might accept.
    auto hex = [&](std::size_t pos, std::size_t len, std::uint64_t& out) {
        out = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            const char c = s[i];
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return false;
            out = (out << 4) | static_cast<std::uint64_t>(v);
        }
        return true;
    };
    GUID g;
    std::uint64_t v;
    if (!hex(0, 8, v))
        return std::nullopt;
    g.Data1 = static_cast<std::uint32_t>(v);
    if (!hex(9, 4, v))
        return std::nullopt;
    g.Data2 = static_cast<std::uint16_t>(v);
    if (!hex(14, 4, v))
        return std::nullopt;
    g.Data3 = static_cast<std::uint16_t>(v);
    // The first two Data4 bytes sit before the dash at 23, and the last six after it. For example,
    // "00112233-4455-6677-8899-AABBCCDDEEFF" gives Data1 0x00112233, Data2 0x4455, Data3 0x6677
    // and Data4 88 99 AA BB CC DD EE FF.
    const std::size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!hex(pos[i], 2, v))
            return std::nullopt;
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

GUID NewGuid() {
    uuid_t u;
    uuid_generate_random(u);
    GUID g;
    // The 16 random bytes are read big-endian into Data1 to Data3. GuidToString then prints them
    // in array order, so the version nibble set by uuid_generate_random lands where the text form
    // expects it.
    g.Data1 = (static_cast<std::uint32_t>(u[0]) << 24) | (static_cast<std::uint32_t>(u[1]) << 16) |
              (static_cast<std::uint32_t>(u[2]) << 8) | u[3];
    g.Data2 = static_cast<std::uint16_t>((u[4] << 8) | u[5]);
    g.Data3 = static_cast<std::uint16_t>((u[6] << 8) | u[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = u[8 + i];
    return g;
}

} // namespace kestrune
