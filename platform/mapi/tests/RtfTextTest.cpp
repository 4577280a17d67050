/*
 * Checks the RTF and HTML body helpers. WrapTextInRtf or WrapHtmlInRtf output fed to ReadRtfBody
 * must give back the same text or HTML and say which kind it is. RtfToText and HtmlToText must
 * give the visible text with CR LF line ends.
 */
#include "platform/mapi/RtfText.h"
#include "platform/mapi/HtmlText.h"

#include <gtest/gtest.h>

namespace kestrune::mapi {
namespace {

TEST(RtfText, WrappedTextComesBackUnchanged) {
    // The texts cover the empty string, the RTF specials (braces, backslash, tab), multibyte UTF-8
    // up to a character outside the BMP, and runs of CR LF.
    const char* texts[] = {
        "",
        "Hello\r\nworld",
        "braces {} and a \\ backslash\ttab",
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC and an emoji \xF0\x9F\x98\x80", // Grüße € 😀
        "line\r\n\r\n\r\nafter empty lines\r\n",
    };
    for (const char* t : texts) {
        const RtfBody body = ReadRtfBody(WrapTextInRtf(t));
        EXPECT_EQ(body.kind, RtfContent::Text);
        EXPECT_EQ(body.content, t);
    }
    // Lone LF line ends come back as CR LF.
    EXPECT_EQ(RtfToText(WrapTextInRtf("a\nb")), "a\r\nb");
}

TEST(RtfText, WrappedHtmlComesBackAsHtmlAndAsText) {
    const std::string html = "<html><body><p>Hello <b>Gr\xC3\xBC\xC3\x9F"
                             "e</b></p>"
                             "<p>{x} \\ y</p></body></html>";
    const RtfBody body = ReadRtfBody(WrapHtmlInRtf(html));
    EXPECT_EQ(body.kind, RtfContent::Html);
    EXPECT_EQ(body.content, html);
    // Each paragraph end gives CR LF, so two paragraphs are separated by a blank line.
    EXPECT_EQ(RtfToText(WrapHtmlInRtf(html)), "Hello Gr\xC3\xBC\xC3\x9F"
                                              "e\r\n\r\n{x} \\ y");
}

// The HTML is rebuilt from the htmltag groups; what lies between \htmlrtf and \htmlrtf0 is
// dropped, and the \par inside htmltag4 gives CR LF.
TEST(RtfText, HtmlFromAStoreSkipsTheRtfOnlyParts) {
    // As stores write it: \htmlrtf groups hold what only RTF readers show.
    const char* rtf = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}"
                      "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}\\htmlrtf {\\b RTF only}"
                      "\\htmlrtf0 Visible{\\*\\htmltag4 \\par }{\\*\\htmltag35 </body>}}";
    const RtfBody body = ReadRtfBody(rtf);
    EXPECT_EQ(body.kind, RtfContent::Html);
    EXPECT_EQ(body.content, "<html><body>Visible\r\n</body>");
}

TEST(RtfText, OtherRtfGivesItsVisibleText) {
    const struct {
        const char* rtf;
        const char* text;
    } cases[] = {
        {"{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
         "{\\*\\generator Writer}\\pard\\f0 Hello \\b world\\b0\\par second}",
         "Hello world\r\nsecond"},
        {"{\\rtf1\\ansi\\ansicpg1252 Gr\\'fc\\'dfe \\u8364?\\tab x}", "Gr\xC3\xBC\xC3\x9F"
                                                                      "e \xE2\x82\xAC\tx"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"{\\rtf1 a{\\pict\\pngblip 89504e47}b\\line c\\~d}", "ab\r\nc d"},
        {"{\\rtf1\\uc0 \\u-10179\\u-8704 smile}", "\xF0\x9F\x98\x80smile"},
        {"{\\rtf1 \\{literal\\}", "{literal}"}, // unbalanced: no crash, text kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(RtfToText(c.rtf), c.text) << c.rtf;
}

// Block ends give CR LF; list items get "- "; cells are joined by tabs and rows by CR LF. Head,
// style and script are dropped, blanks are collapsed and trimmed outside pre, and entities are
// decoded.
TEST(HtmlText, BlocksBreaksCellsAndSkippedParts) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>One</p><p>Two</p>", "One\r\n\r\nTwo"},
        {"a<br>b<br/>c", "a\r\nb\r\nc"},
        {"<html><head><title>T</title><style>p{}</style></head><body>x<script>y()</script></body>"
         "</html>",
         "x"},
        {"<ul><li>eins</li><li>zwei</li></ul>", "- eins\r\n- zwei"},
        {"<table><tr><td>a</td> <td>b</td></tr><tr><td>c</td><td>d</td></tr></table>",
         "a\tb\r\nc\td"},
        {"  lots   of\n\twhite &amp; space&nbsp;here ", "lots of white & space here"},
        {"<pre>keep  \n  this</pre>", "keep  \r\n  this"},
        {"<div>caf&eacute; &#8364;</div>", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlToText(c.html), c.text) << c.html;
}

} // namespace
} // namespace kestrune::mapi
