/*
 * Builds log text by walking a printf format by hand. Format characters are copied unchanged. Each
 * conversion is parsed into flags, width, precision, length and letter. Numbers are rebuilt as a
 * one-conversion spec and placed by snprintf. String and character arguments are cut, escaped by
 * EscapeControlChars and padded here, so no outside text reaches the output unescaped.
 * EscapeControlChars decodes UTF-8 with DecodeUtf8 and replaces control characters and undecodable
 * bytes with escapes.
 */
#include "common/logtext/LogText.h"

#include "platform/win/Utf.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <sys/types.h>

namespace kestrune {

namespace {

// The digits are lowercase, so ESC is written "\x1b".
const char kHex[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, const char* prefix, unsigned value) {
    out += prefix;
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// A wide argument ("%ls", "%lc") as UTF-8; what is no code point becomes
// U+FFFD.
std::string WideToUtf8(const wchar_t* text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto cp = static_cast<char32_t>(text[i]);
        // wchar_t may be signed, and a negative value cast to char32_t lands above 0x10FFFF, so it
        // also becomes U+FFFD.
        AppendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? U'\uFFFD' : cp);
    }
    return out;
}

// Places a string or character argument: cut to precision (bytes), escaped,
// then padded with blanks to width.
void AppendText(std::string& out, std::string_view text, bool left, int width, int precision) {
    // The cut counts bytes and comes before escaping, so an escape is never split. A cut inside a
    // multibyte character leaves bytes that are then escaped one by one. "%.2s" of "x\ny" keeps
    // "x\n" and writes "x\\n".
    if (precision >= 0 && text.size() > static_cast<std::size_t>(precision)) {
        text = text.substr(0, static_cast<std::size_t>(precision));
    }
    const std::string escaped = EscapeControlChars(text);
    // Width counts the escaped bytes. For example, "%-4s" with "ab" gives "ab" and two blanks.
    const std::size_t pad =
        width > 0 && escaped.size() < static_cast<std::size_t>(width) ? width - escaped.size() : 0;
    if (!left) {
        out.append(pad, ' ');
    }
    out += escaped;
    if (left) {
        out.append(pad, ' ');
    }
}

// One number placed by the C library. The conversion is built from the
// caller's format, which the compiler checked against the arguments at the
// call site (the format attribute of FormatLogMessage).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <class T> void AppendNumber(std::string& out, const std::string& spec, T value) {
    char small[64];
    // A result shorter than 64 bytes is used as it is. Otherwise a second call fills a buffer of n
    // + 1 bytes and the resize drops the terminator. A negative n (an encoding error) appends
    // nothing.
    const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) {
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    big.resize(static_cast<std::size_t>(n));
    out += big;
}
#pragma GCC diagnostic pop

// Mirrors the printf length modifiers. hh and ll are the two-letter ones.
enum class Length { None, hh, h, l, ll, j, z, t, L };

} // namespace

std::string EscapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        // A length of 0 means no valid sequence starts at i. That single byte is escaped and
        // decoding resumes at the next byte, so "\xe2\x82" at the end becomes "\xe2\x82" as two
        // escapes.
        const std::size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            AppendHexEscape(out, "\\x", s[i]);
            ++i;
            continue;
        }
        if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            AppendHexEscape(out, "\\x", static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp <= 0x9F) {
            AppendHexEscape(out, "\\u00", static_cast<unsigned>(cp));
        } else {
            // Every other code point keeps its original bytes.
            out.append(text.data() + i, len);
        }
        i += len;
    }
    return out;
}

std::string FormatLogMessage(const char* format, va_list args) {
    std::string out;
    if (format == nullptr) {
        return out;
    }
    va_list ap;
    // Arguments are read through a copy, and ap is ended before returning.
    va_copy(ap, args);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            // The format is the program's own text and is copied unescaped.
            out += *p++;
            continue;
        }
        // start is kept so an unfinished or unknown conversion can be copied back as text.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        std::string flags;
        while (*p != '\0' && std::strchr("-+ #0'", *p) != nullptr) {
            flags += *p++;
        }
        int width = -1;
        if (*p == '*') {
            // A "*" width is read from the arguments before the value. A negative one means
            // left-justify with its absolute value, as printf does.
            width = va_arg(ap, int);
            if (width < 0) {
                flags += '-';
                width = -width;
            }
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9') {
                width = width * 10 + (*p++ - '0');
            }
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                precision = va_arg(ap, int); // negative: as if none was given
                ++p;
            } else {
                // A "." with no digits means precision 0.
                precision = 0;
                while (*p >= '0' && *p <= '9') {
                    precision = precision * 10 + (*p++ - '0');
                }
            }
        }
        Length length = Length::None;
        std::string lengthText;
        // Two-letter modifiers are tested first, so "hh" is not read as "h".
        if (p[0] == 'h' && p[1] == 'h') {
            length = Length::hh;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = Length::ll;
        } else if (*p == 'h') {
            length = Length::h;
        } else if (*p == 'l') {
            length = Length::l;
        } else if (*p == 'j') {
            length = Length::j;
        } else if (*p == 'z') {
            length = Length::z;
        } else if (*p == 't') {
            length = Length::t;
        } else if (*p == 'L') {
            length = Length::L;
        }
        // lengthText goes into the spec so snprintf narrows the promoted value. For example,
        // "%hhu" with 200 is read as int and printed as 200.
        if (length == Length::hh || length == Length::ll) {
            lengthText.assign(p, 2);
            p += 2;
        } else if (length != Length::None) {
            lengthText.assign(p, 1);
            ++p;
        }
        const char conversion = *p;
        if (conversion == '\0') {
            out.append(start, p); // an unfinished conversion stays as text
            break;
        }
        ++p;
        const bool left = flags.find('-') != std::string::npos;
        // The star is replaced by the number already read, so snprintf gets only the value. "%*d"
        // with 4 and 7 becomes "%4d" with 7.
        std::string spec = "%" + flags;
        if (width >= 0) {
            spec += std::to_string(width);
        }
        if (precision >= 0) {
            spec += "." + std::to_string(precision);
        }
        spec += lengthText;
        spec += conversion;
        switch (conversion) {
        case 'd':
        case 'i':
            switch (length) {
            case Length::l:
                AppendNumber(out, spec, va_arg(ap, long));
                break;
            case Length::ll:
                AppendNumber(out, spec, va_arg(ap, long long));
                break;
            case Length::j:
                AppendNumber(out, spec, va_arg(ap, std::intmax_t));
                break;
            case Length::z:
                AppendNumber(out, spec, va_arg(ap, ssize_t));
                break;
            case Length::t:
                AppendNumber(out, spec, va_arg(ap, std::ptrdiff_t));
                break;
            // h, hh and no modifier all read int, the type small integers are promoted to.
            default:
                AppendNumber(out, spec, va_arg(ap, int));
                break;
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (length) {
            case Length::l:
                AppendNumber(out, spec, va_arg(ap, unsigned long));
                break;
            case Length::ll:
                AppendNumber(out, spec, va_arg(ap, unsigned long long));
                break;
            case Length::j:
                AppendNumber(out, spec, va_arg(ap, std::uintmax_t));
                break;
            case Length::z:
                AppendNumber(out, spec, va_arg(ap, std::size_t));
                break;
            case Length::t:
                AppendNumber(out, spec, va_arg(ap, std::ptrdiff_t));
                break;
            default:
                AppendNumber(out, spec, va_arg(ap, unsigned int));
                break;
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // Only L reads long double. Floats arrive promoted to double.
            if (length == Length::L) {
                AppendNumber(out, spec, va_arg(ap, long double));
            } else {
                AppendNumber(out, spec, va_arg(ap, double));
            }
            break;
        case 'p':
            AppendNumber(out, spec, va_arg(ap, void*));
            break;
        case 'c':
            if (length == Length::l) {
                // A %lc argument is read as wint_t, turned to UTF-8, then escaped. Precision does
                // not apply to characters.
                const auto wc = static_cast<wchar_t>(va_arg(ap, wint_t));
                AppendText(out, WideToUtf8(&wc, 1), left, width, -1);
            } else {
                const char c = static_cast<char>(va_arg(ap, int));
                AppendText(out, std::string_view(&c, 1), left, width, -1);
            }
            break;
        case 's':
            if (length == Length::l) {
                const wchar_t* text = va_arg(ap, const wchar_t*);
                std::size_t n = 0;
                if (text != nullptr) {
                    // For %ls, precision counts wide characters, not bytes, so -1 is passed to
                    // AppendText to avoid a second cut.
                    while (text[n] != L'\0' && (precision < 0 || n < std::size_t(precision))) {
                        ++n;
                    }
                }
                AppendText(out, text != nullptr ? WideToUtf8(text, n) : "(null)", left, width, -1);
            } else {
                const char* text = va_arg(ap, const char*);
                // A null string prints "(null)", and it is escaped and padded like any other text.
                AppendText(out, text != nullptr ? text : "(null)", left, width, precision);
            }
            break;
        case 'n':
            (void)va_arg(ap, void*); // counts nothing into the caller's memory
            break;
        default:
            // Such a letter consumes no argument. "%y" comes out as "%y".
            out.append(start, p); // not a conversion: kept as text
            break;
        }
    }
    va_end(ap);
    return out;
}

// The variadic form passes its list to FormatLogMessage and ends it afterwards.
std::string FormatLogMessageF(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLogMessage(format, args);
    va_end(args);
    return text;
}

} // namespace kestrune
