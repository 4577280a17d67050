#include "platform/mapi/RtfText.h"

#include "platform/mapi/HtmlText.h"
#include "platform/win/Utf.h"

#include <glib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kestrune::mapi {

namespace {

// Windows-1252 characters 0x80-0x9F (0 where the code page has none).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Destinations whose text is not part of the body.
bool IsSkippedDestination(std::string_view word) {
    // Compared case-sensitively. The list is consulted only for the first control word of a group.
    static constexpr const char* kSkip[] = {"fonttbl",
                                            "colortbl",
                                            "stylesheet",
                                            "info",
                                            "pict",
                                            "header",
                                            "headerl",
                                            "headerr",
                                            "headerf",
                                            "footer",
                                            "footerl",
                                            "footerr",
                                            "footerf",
                                            "footnote",
                                            "listtable",
                                            "listoverridetable",
                                            "rsidtbl",
                                            "generator",
                                            "xmlnstbl",
                                            "themedata",
                                            "colorschememapping",
                                            "latentstyles",
                                            "datastore",
                                            "filetbl",
                                            "revtbl",
                                            "pgdsctbl",
                                            "fldinst",
                                            "object",
                                            "mmathPr",
                                            "defchp",
                                            "defpap",
                                            "nonshppict",
                                            "bkmkstart",
                                            "bkmkend",
                                            "private",
                                            "userprops",
                                            "wgrffmtfilter"};
    for (const char* s : kSkip)
        if (word == s)
            return true;
    return false;
}

struct GroupState {
    // Set once for a group and inherited by every group nested in it.
    bool skip = false;    // the group's text is not part of the body
    bool htmlrtf = false; // inside \htmlrtf (text meant only for RTF readers)
    bool htmltag = false; // inside {\*\htmltagN ...}
    int uc = 1;           // characters that stand in for one \uN
};

class RtfReader {
public:
    explicit RtfReader(std::string_view rtf) : in_(rtf) {}

    RtfBody Read() {
        // The base group is never popped (see the size check below), so a stray '}' cannot empty
        // the stack.
        groups_.push_back(GroupState{});
        while (pos_ < in_.size()) {
            const char c = in_[pos_++];
            if (c == '{') {
                // Pending bytes belong to the group they appeared in, so they are decoded before
                // the group changes visibility or code page.
                FlushBytes();
                groups_.push_back(groups_.back());
                // Unlike the other flags, htmltag is not inherited; each tag group must declare it
                // itself.
                groups_.back().htmltag = false;
                // Makes the next control word a possible destination name.
                firstInGroup_ = true;
                continue;
            }
            if (c == '}') {
                FlushBytes();
                if (groups_.size() > 1)
                    groups_.pop_back();
                firstInGroup_ = false;
                continue;
            }
            if (c == '\\') {
                ControlWord();
                continue;
            }
            firstInGroup_ = false;
            // Raw line breaks in RTF source are not text.
            if (c == '\r' || c == '\n')
                continue;
            if (skipChars_ > 0) {
                --skipChars_;
                continue;
            }
            FlushBytes();
            Emit(std::string_view(&c, 1));
        }
        FlushBytes();
        RtfBody body;
        body.kind = kind_;
        body.content = std::move(out_);
        return body;
    }

private:
    GroupState& Group() { return groups_.back(); }

    // In HTML kind, text inside tag groups is shown even under \htmlrtf, and other text only
    // outside \htmlrtf. For the Text and Rtf kinds, \htmlrtf has no effect.
    bool Visible() {
        const GroupState& g = Group();
        if (g.skip)
            return false;
        if (kind_ == RtfContent::Html)
            return g.htmltag || !g.htmlrtf;
        return true;
    }

    void Emit(std::string_view s) {
        if (Visible())
            out_ += s;
    }

    void EmitUnit(char16_t u) {
        if (u >= 0xD800 && u <= 0xDBFF) {
            highSurrogate_ = u;
            return;
        }
        std::u16string units;
        if (u >= 0xDC00 && u <= 0xDFFF && highSurrogate_) {
            units = {highSurrogate_, u};
        } else {
            units = {u};
        }
        highSurrogate_ = 0;
        Emit(Utf16ToUtf8Lossy(units));
    }

    // Bytes of \'xx are collected and turned into text at once, so that
    // double-byte code pages come out whole.
    void FlushBytes() {
        if (bytes_.empty())
            return;
        std::string text;
        // Bytes below 0x80 and from 0xA0 up equal their code points. Bytes 0x80 to 0x9F go through
        // the table, with '?' where the table holds 0.
        if (codePage_ == 1252 || codePage_ == 0) {
            for (unsigned char b : bytes_) {
                char16_t u = b;
                if (b >= 0x80 && b < 0xA0)
                    u = kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : u'?';
                text += Utf16ToUtf8Lossy(std::u16string(1, u));
            }
        } else {
            // Any other code page goes to g_convert, so \ansicpg932 gives "CP932". If the
            // conversion fails, every byte becomes one '?'.
            const std::string charset = "CP" + std::to_string(codePage_);
            gsize written = 0;
            gchar* converted = g_convert(bytes_.data(), static_cast<gssize>(bytes_.size()), "UTF-8",
                                         charset.c_str(), nullptr, &written, nullptr);
            if (converted) {
                text.assign(converted, written);
                g_free(converted);
            } else {
                text.assign(bytes_.size(), '?');
            }
        }
        bytes_.clear();
        Emit(text);
    }

    void ControlWord() {
        // A backslash at the very end of the input is ignored.
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        // A non-letter after the backslash is a control symbol, one character long.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            Symbol(c);
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])))
            ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        bool hasParam = false;
        long param = 0;
        // The parameter is at most 11 characters, sign included. A lone '-' still counts as a
        // parameter and gives 0.
        if (pos_ < in_.size() &&
            (in_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(in_[pos_])))) {
            const std::size_t p0 = pos_;
            if (in_[pos_] == '-')
                ++pos_;
            while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) &&
                   pos_ - p0 < 11)
                ++pos_;
            param = std::strtol(std::string(in_.substr(p0, pos_ - p0)).c_str(), nullptr, 10);
            hasParam = true;
        }
        // A single space right after a control word is its delimiter, not text.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_;
        Word(word, hasParam, param);
    }

    void Symbol(char c) {
        const bool first = firstInGroup_;
        firstInGroup_ = false;
        switch (c) {
        case '*':
            // An optional destination: skipped unless it is a known one.
            if (first) {
                starred_ = true;
                firstInGroup_ = true;
            }
            return;
        case '\'': {
            // A \' without two following characters is ignored.
            if (pos_ + 2 > in_.size())
                return;
            const std::string hex(in_.substr(pos_, 2));
            pos_ += 2;
            if (skipChars_ > 0) {
                --skipChars_;
                return;
            }
            char* end = nullptr;
            const long b = std::strtol(hex.c_str(), &end, 16);
            // The byte is kept only if both characters are hex digits; otherwise the two
            // characters are consumed and lost.
            if (end == hex.c_str() + 2)
                bytes_.push_back(static_cast<char>(b));
            return;
        }
        // A backslash followed by a line break is a paragraph end.
        case '\r':
        case '\n':
            FlushBytes();
            Emit("\r\n");
            return;
        case '~':
            FlushBytes();
            Emit(" ");
            return;
        case '_':
            FlushBytes();
            Emit("-");
            return;
        case '-':
            return;
        // Other symbols, such as \\, \{ and \}, are the character itself.
        default:
            FlushBytes();
            Emit(std::string_view(&c, 1));
            return;
        }
    }

    void Word(std::string_view word, bool hasParam, long param) {
        const bool first = firstInGroup_;
        const bool starred = starred_;
        firstInGroup_ = false;
        starred_ = false;
        // Pending bytes are decoded before any other word can change the code page or emit text.
        if (word != "u")
            FlushBytes();
        // Any starred destination is skipped, except an htmltag group in a body already marked
        // \fromhtml; such a group is shown even where \htmlrtf was on.
        if (first && starred) {
            if (word == "htmltag" && kind_ == RtfContent::Html) {
                Group().htmltag = true;
                Group().htmlrtf = false;
            } else {
                Group().skip = true;
            }
            return;
        }
        // Known destinations are hidden even without \*.
        if (first && IsSkippedDestination(word)) {
            Group().skip = true;
            return;
        }
        if (word == "fromtext") {
            kind_ = RtfContent::Text;
        } else if (word == "fromhtml") {
            kind_ = RtfContent::Html;
        } else if (word == "htmlrtf") {
            // \htmlrtf and \htmlrtf1 turn the flag on and \htmlrtf0 turns it off, for the current
            // group only.
            Group().htmlrtf = !hasParam || param != 0;
        } else if (word == "ansicpg") {
            codePage_ = hasParam ? static_cast<int>(param) : 1252;
        } else if (word == "uc") {
            Group().uc = hasParam && param >= 0 ? static_cast<int>(param) : 1;
        } else if (word == "u" && hasParam) {
            FlushBytes();
            EmitUnit(static_cast<char16_t>(param < 0 ? param + 65536 : param));
            skipChars_ = Group().uc;
        } else if (word == "par" || word == "line" || word == "row" || word == "page" ||
                   word == "sect") {
            Emit("\r\n");
        } else if (word == "tab" || word == "cell") {
            Emit("\t");
        } else if (word == "emdash") {
            Emit("\xE2\x80\x94");
        } else if (word == "endash") {
            Emit("\xE2\x80\x93");
        } else if (word == "bullet") {
            Emit("\xE2\x80\xA2");
        } else if (word == "lquote") {
            Emit("\xE2\x80\x98");
        } else if (word == "rquote") {
            Emit("\xE2\x80\x99");
        } else if (word == "ldblquote") {
            Emit("\xE2\x80\x9C");
        } else if (word == "rdblquote") {
            Emit("\xE2\x80\x9D");
        } else if (word == "bin" && hasParam && param > 0) {
            // Binary data is never text.
            pos_ = std::min(in_.size(), pos_ + static_cast<std::size_t>(param));
        }
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::vector<GroupState> groups_;
    RtfContent kind_ = RtfContent::Rtf;
    int codePage_ = 1252;
    int skipChars_ = 0;
    bool firstInGroup_ = false;
    bool starred_ = false;
    char16_t highSurrogate_ = 0;
    // Raw \'xx bytes not yet decoded.
    std::string bytes_;
    std::string out_;
};

// RTF text of s: the three special characters escaped, line ends as \par,
// tabs as \tab, anything outside ASCII as \uN with "?" for readers that do
// not know it.
void AppendEscaped(std::string& out, std::string_view s) {
    const std::u16string units = Utf8ToUtf16Lossy(s);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // CR LF becomes a single \par; a lone CR or a lone LF also becomes \par.
        if (u == u'\r') {
            if (i + 1 < units.size() && units[i + 1] == u'\n')
                continue;
            out += "\\par\r\n";
        } else if (u == u'\n') {
            out += "\\par\r\n";
        } else if (u == u'\t') {
            out += "\\tab ";
        } else if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u < 0x20) {
            continue;
        } else if (u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += "\\u";
            out += std::to_string(static_cast<int>(static_cast<std::int16_t>(u)));
            out += '?';
        }
    }
}

} // namespace

RtfBody ReadRtfBody(std::string_view rtf) {
    return RtfReader(rtf).Read();
}

std::string RtfToText(std::string_view rtf) {
    RtfBody body = ReadRtfBody(rtf);
    // Only the HTML kind needs converting; the Text and Rtf kinds already hold the text.
    if (body.kind == RtfContent::Html)
        return HtmlToText(body.content);
    return std::move(body.content);
}

std::string WrapTextInRtf(std::string_view text) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl\r\n"
                      "{\\f0\\fswiss Arial;}}\r\n{\\colortbl\\red0\\green0\\blue0;}\r\n"
                      "\\uc1\\pard\\plain\\f0\\fs20 ";
    AppendEscaped(out, text);
    out += "}";
    return out;
}

std::string WrapHtmlInRtf(std::string_view html) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl\r\n"
                      "{\\f0\\fswiss Arial;}}\r\n\\uc1 ";
    // Tags go into {\*\htmltag64 ...} groups, the text between them stays
    // visible to RTF readers.
    std::size_t pos = 0;
    // For example, "<b>Hi</b>" becomes {\*\htmltag64 <b>}Hi{\*\htmltag64 </b>}. A '<' with no
    // closing '>' makes the rest of the input one tag group.
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        // Text comes before the next '<'. When no '<' is left, the rest is text and the loop ends.
        if (lt != pos) {
            AppendEscaped(
                out,
                html.substr(pos, lt == std::string_view::npos ? std::string_view::npos : lt - pos));
            if (lt == std::string_view::npos)
                break;
        }
        std::size_t gt = html.find('>', lt);
        gt = gt == std::string_view::npos ? html.size() : gt + 1;
        out += "{\\*\\htmltag64 ";
        AppendEscaped(out, html.substr(lt, gt - lt));
        out += "}";
        pos = gt;
    }
    out += "}";
    return out;
}

} // namespace kestrune::mapi
