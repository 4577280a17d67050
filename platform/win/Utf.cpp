/*
 * Converts between UTF-8 and UTF-16 in strict and lossy forms, counts and cuts text by UTF-16
 * units, and handles UTF-16LE byte buffers. DecodeUtf8 is the single validator: validation, both
 * conversions from UTF-8, Utf16Length and CutToUtf16Units all use it. Every caller treats an
 * invalid byte the same way, as one unit that takes one byte. As a result, Utf16Length equals the
 * size of the lossy conversion.
 */
#include "platform/win/Utf.h"

namespace kestrune {

// Decodes one code point at s[i]; returns the number of bytes used, or 0 when
// the sequence there is invalid.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
    // The caller must pass i < s.size(), since s[i] is read before any bounds check.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    // The lead byte's high bits give the length, and min is the smallest code point allowed at
    // that length, which rejects overlong forms. For é, C3 A9 gives 0x03, then (0x03 << 6) | 0x29
    // = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid, not read past the end.
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogate values and anything above U+10FFFF are refused even when the bytes are
    // well-formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Does not validate: cp must be at most U+10FFFF, and lone surrogates would be written as three
// bytes. For example, 0x20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 becomes 0xF600 after the subtraction, giving high unit D800 + 0x3D = D83D and
        // low unit DC00 + 0x200 = DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

std::u16string Utf8ToUtf16Impl(std::string_view s, bool lossy, bool& ok) {
    std::u16string out;
    // UTF-8 never needs fewer bytes than the UTF-16 units it becomes, so this reserve is enough.
    out.reserve(s.size());
    ok = true;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = DecodeUtf8(s, i, cp);
        // In lossy mode, each bad byte becomes one U+FFFD and decoding restarts at the next byte.
        // A three-byte lead followed by one continuation byte at the end of the text therefore
        // gives two replacements.
        if (n == 0) {
            ok = false;
            if (!lossy)
                return {};
            out += u'\uFFFD';
            ++i;
            continue;
        }
        AppendUtf16(out, cp);
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8Impl(std::u16string_view s, bool lossy, bool& ok) {
    std::string out;
    out.reserve(s.size());
    ok = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate joins the next unit only when that unit is a low surrogate. Any other
        // surrogate, high or low, is unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            ok = false;
            if (!lossy)
                return {};
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

} // namespace

bool IsValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = DecodeUtf8(s, i, cp);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view s) {
    bool ok;
    auto r = Utf8ToUtf16Impl(s, false, ok);
    // ok must be checked because an empty result is also the valid output for empty input.
    if (!ok)
        return std::nullopt;
    return r;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view s) {
    bool ok;
    auto r = Utf16ToUtf8Impl(s, false, ok);
    if (!ok)
        return std::nullopt;
    return r;
}

std::u16string Utf8ToUtf16Lossy(std::string_view s) {
    bool ok;
    return Utf8ToUtf16Impl(s, true, ok);
}

std::string Utf16ToUtf8Lossy(std::u16string_view s) {
    bool ok;
    return Utf16ToUtf8Impl(s, true, ok);
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const std::size_t n = DecodeUtf8(utf8, i, cp);
        if (n == 0) {
            ++units;
            ++i;
            continue;
        }
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

std::string CutToUtf16Units(std::string_view utf8, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        std::size_t n = DecodeUtf8(utf8, i, cp);
        // An invalid byte counts as one unit and one byte, the same as Utf16Length. The loop stops
        // before any code point that would go past maxUnits, so a surrogate pair is never split.
        std::size_t u = 1;
        if (n == 0)
            n = 1;
        else if (cp >= 0x10000)
            u = 2;
        if (units + u > maxUnits)
            break;
        units += u;
        i += n;
    }
    return std::string(utf8.substr(0, i));
}

std::vector<std::uint8_t> ToUtf16LeBytes(std::u16string_view s, bool withNul) {
    std::vector<std::uint8_t> out;
    // Reserves room for the NUL even when withNul is false.
    out.reserve((s.size() + 1) * 2);
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (withNul) {
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

std::u16string FromUtf16LeBytes(const std::uint8_t* data, std::size_t size) {
    std::u16string out;
    // i + 1 < size drops an odd last byte. A size of 0 or 1 reads nothing from data.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0)
            break;
        out += c;
    }
    return out;
}

std::string AsciiLower(std::string_view s) {
    std::string out(s);
    // Only A to Z change. Bytes at or above 0x80 are left alone, so UTF-8 sequences pass through
    // intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Folding keeps the length, so different sizes can never match and are rejected before any
    // copy is made.
    if (a.size() != b.size())
        return false;
    return AsciiLower(a) == AsciiLower(b);
}

} // namespace kestrune
