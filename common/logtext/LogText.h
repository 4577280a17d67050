#pragma once
// Log lines made with text from outside the program (phone file names,
// paths, callers' strings). Such text is only ever an argument of a format,
// and when the line is made its control characters are written as escapes:
// a name holding a line break cannot forge a second log line, and one
// holding a terminal escape sequence cannot reach a terminal that shows the
// log. The program's own format text is kept as it is.
#include <cstdarg>
#include <string>
#include <string_view>

namespace kestrune {

// text with every control character escaped: "\n", "\r" and "\t" as those
// two characters, the other C0 controls, DEL and bytes that are not UTF-8
// as "\xHH", the C1 controls (U+0080 to U+009F) as "\u00HH". Everything
// else, the backslash included, stays as it is.
std::string EscapeControlChars(std::string_view text);

// Formats by the printf rules, with every string ("%s") and character
// ("%c") argument escaped as above before it is placed; numbers are placed
// as printf places them. "%n" writes nothing and places nothing.
std::string FormatLogMessage(const char* format, va_list args)
    __attribute__((format(printf, 1, 0)));
std::string FormatLogMessageF(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kestrune
