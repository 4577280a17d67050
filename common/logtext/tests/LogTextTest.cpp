/*
 * Tests that EscapeControlChars escapes exactly the control characters and bad bytes of outside
 * text, and that FormatLogMessageF escapes only arguments while it places numbers, widths and
 * precisions as printf does.
 */
#include "common/logtext/LogText.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(LogText, ControlCharactersOfOutsideTextAreEscaped) {
    struct Case {
        std::string_view in;
        const char* out;
    };
    // The cases cover a forged second line, a terminal escape, a NUL (the string_view length keeps
    // it), a C1 control as a pair versus a lone byte, a cut sequence, valid multibyte text and
    // backslashes, which all stay.
    const Case cases[] = {
        {"plain name.jpg", "plain name.jpg"},
        {"a\nb", "a\\nb"},
        {"a\r\nERROR: forged", "a\\r\\nERROR: forged"},
        {"tab\there", "tab\\there"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\u009b2J"},                            // C1 control U+009B
        {"lone \x9b byte", "lone \\x9b byte"},        // not UTF-8
        {"cut \xe2\x82", "cut \\xe2\\x82"},           // sequence cut short
        {"K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x93\xb1", // ö, €, a phone emoji
         "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x93\xb1"},
        {"\\My Phone\\C:\\a.jpg", "\\My Phone\\C:\\a.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeControlChars(c.in), c.out) << c.out;
    }
}

TEST(LogText, OnlyArgumentsAreEscapedNotTheFormat) {
    // The newline in the format stays raw, and the one in the argument is escaped.
    EXPECT_EQ(FormatLogMessageF("\nSYSTEM: %s", "x\ny"), "\nSYSTEM: x\\ny");
    EXPECT_EQ(FormatLogMessageF("SYNC: %s to=%s", "a\x1b]0;t\x07", "b"),
              "SYNC: a\\x1b]0;t\\x07 to=b");
    EXPECT_EQ(FormatLogMessageF("%c|%c", '\n', 'k'), "\\n|k");
    EXPECT_EQ(FormatLogMessageF("%ls", L"w\nide"), "w\\nide");
}

// Everything else is placed as printf places it.
TEST(LogText, NumbersWidthsAndPrecisionsAsPrintf) {
    const std::int64_t big = -1234567890123LL;
    const std::size_t size = 42;
    EXPECT_EQ(FormatLogMessageF("%d %i %u %x %X %o", -5, 7, 8u, 255u, 255u, 8u), "-5 7 8 ff FF 10");
    EXPECT_EQ(FormatLogMessageF("%lld %llu %zu %ld %hd %hhu", static_cast<long long>(big),
                                18446744073709551615ULL, size, -3L, static_cast<short>(-2),
                                static_cast<unsigned char>(200)),
              "-1234567890123 18446744073709551615 42 -3 -2 200");
    // "%05.1f" of 3.14159 pads "3.1" with zeros to five characters.
    EXPECT_EQ(FormatLogMessageF("0x%08X %5d|%-5d|%05.1f", 0xC0000001u, 42, 42, 3.14159),
              "0xC0000001    42|42   |003.1");
    // "[%.2s]" cuts "x\ny" to "x\n" before escaping it.
    EXPECT_EQ(FormatLogMessageF("[%*d] [%-*s] [%.*s] [%.2s]", 4, 7, 4, "ab", 3, "abcdef", "x\ny"),
              "[   7] [ab  ] [abc] [x\\n]");
    const char* none = nullptr;
    const char* const* volatile hide = &none; // the compiler is not to see the null
    // A null argument prints "(null)" and "%%" prints one percent sign.
    EXPECT_EQ(FormatLogMessageF("%s %%d %s", *hide, "z"), "(null) %d z");
    EXPECT_EQ(FormatLogMessageF("%.3e %g %Lf", 1234.5, 0.25, 1.5L), "1.234e+03 0.25 1.500000");
    // Strings do not pass through the 64-byte number buffer, so an argument of 5000 bytes is
    // placed whole.
    EXPECT_EQ(FormatLogMessageF("%s", std::string(5000, 'a').c_str()).size(), 5000u);
}

} // namespace
} // namespace kestrune
