#pragma once
// The text inside an RTF body. Message stores keep a plain-text or HTML body
// wrapped in RTF (\fromtext, \fromhtml1); such RTF gives back the text or
// the HTML it wraps. Other RTF gives its visible text: groups of fonts,
// colours, styles, pictures and other destinations are left out, \par and
// \line end lines, \'xx and \uN become their characters.
#include <string>
#include <string_view>

namespace kestrune::mapi {

enum class RtfContent {
    Text, // \fromtext: the wrapped plain text
    Html, // \fromhtml1: the wrapped HTML
    Rtf,  // any other RTF: its visible text
};

struct RtfBody {
    RtfContent kind = RtfContent::Rtf;
    std::string content; // UTF-8; lines end with CR LF
};

RtfBody ReadRtfBody(std::string_view rtf);

// Readable text of an RTF body: the wrapped text, the text of the wrapped
// HTML, or the RTF's visible text.
std::string RtfToText(std::string_view rtf);

// RTF that wraps a plain-text body (\fromtext) or an HTML body (\fromhtml1)
// so that ReadRtfBody gives it back (line ends as CR LF).
std::string WrapTextInRtf(std::string_view text);
std::string WrapHtmlInRtf(std::string_view html);

} // namespace kestrune::mapi
