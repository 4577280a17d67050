#pragma once
// UTF-8 <-> UTF-16 conversion and counting in UTF-16 code units.
// Text inside the programs is UTF-8; UTF-16 appears only where a record or
// wire format fixes it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// True when s is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool IsValidUtf8(std::string_view s);

// Converts UTF-8 to UTF-16; nullopt when s is not valid UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view s);

// Converts UTF-16 to UTF-8; nullopt on an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view s);

// Lossy forms for display and logs: invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view s);
std::string Utf16ToUtf8Lossy(std::u16string_view s);

// Number of UTF-16 code units the UTF-8 text takes (invalid bytes count one each).
std::size_t Utf16Length(std::string_view utf8);

// The longest prefix of utf8 that fits in maxUnits UTF-16 code units without
// cutting a character in half.
std::string CutToUtf16Units(std::string_view utf8, std::size_t maxUnits);

// UTF-16LE bytes of s, optionally with the terminating NUL (two zero bytes).
std::vector<std::uint8_t> ToUtf16LeBytes(std::u16string_view s, bool withNul);

// Reads UTF-16LE bytes up to the first NUL unit or the end; an odd last byte
// is ignored.
std::u16string FromUtf16LeBytes(const std::uint8_t* data, std::size_t size);

// Decodes the code point at s[i]: the number of bytes it takes, or 0 when the
// bytes there are not well-formed UTF-8.
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp);
// Appends the UTF-8 form of the code point cp.
void AppendUtf8(std::string& out, char32_t cp);

// ASCII case folding used for case-insensitive names.
std::string AsciiLower(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);

} // namespace kestrune
