/*
 * Validates and splits key paths and value names, and builds the folded form used to compare
 * names. FoldName decodes UTF-8 by hand and passes each code point through UpperCase, a fixed set
 * of per-script range rules. Input that is not UTF-8 only has its ASCII letters raised.
 */
#include "platform/registry/KeyName.h"

#include "platform/registry/Registry.h"
#include "platform/win/Utf.h"

namespace kestrune::reg {

namespace {

char32_t UpperCase(char32_t c) {
    if (c < 0x80)
        return c >= 'a' && c <= 'z' ? c - 32 : c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 32;
    if (c == 0xFF)
        return 0x178;
    // In these ranges upper and lower case alternate by code point: 0x101 is odd and inside the
    // first range, so it becomes 0x100; 0x13A is even and inside 0x139..0x148, so it becomes
    // 0x139.
    if (c >= 0x100 && c <= 0x17F) {
        const bool odd = c & 1;
        if ((c <= 0x12F || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) && odd)
            return c - 1;
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && !odd)
            return c - 1;
        return c;
    }
    if (c >= 0x3AC && c <= 0x3CE) {
        if (c == 0x3AC)
            return 0x386;
        // 0x3AD..0x3AF move down by 37, e.g. 0x3AD gives 0x388.
        if (c <= 0x3AF)
            return c - 37;
        if (c == 0x3C2)
            return 0x3A3;
        if (c >= 0x3B1 && c <= 0x3C9)
            return c - 32;
        if (c == 0x3CC)
            return 0x38C;
        if (c >= 0x3CD)
            return c - 63;
        return c;
    }
    if (c >= 0x430 && c <= 0x44F)
        return c - 32;
    if (c >= 0x450 && c <= 0x45F)
        return c - 80;
    return c;
}

} // namespace

LONG SplitKeyPath(std::string_view path, std::vector<std::string>& names) {
    names.clear();
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return static_cast<LONG>(ERROR_BAD_PATHNAME);
    // Only one trailing separator is dropped: "A\\\\" leaves "A\\", whose empty last name still
    // fails with ERROR_BAD_PATHNAME.
    if (path.back() == '\\')
        path.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::string_view name = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (name.empty())
            return static_cast<LONG>(ERROR_BAD_PATHNAME);
        if (!IsValidUtf8(name) || Utf16Length(name) > kMaxKeyNameLength)
            return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        names.emplace_back(name);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG CheckValueName(std::string_view name) {
    if (!IsValidUtf8(name) || Utf16Length(name) > kMaxValueNameLength)
        return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    return ERROR_SUCCESS;
}

std::string FoldName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    // The decoder below reads continuation bytes without checking them, so only validated input
    // may reach it.
    if (!IsValidUtf8(name)) {
        for (char ch : name)
            out += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
        return out;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = p + name.size();
    while (p < end) {
        const unsigned char b = *p;
        // The lead byte gives the sequence length: e.g. 0xD0 has one continuation byte, and its
        // low five bits (0x3F >> 1) start the code point.
        const int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i)
            c = (c << 6) | (p[i] & 0x3F);
        AppendUtf8(out, UpperCase(c));
        p += extra + 1;
    }
    return out;
}

} // namespace kestrune::reg
