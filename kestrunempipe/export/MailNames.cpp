/*
 * Builds the path components of an exported mail from outside text. Cleaning and measuring are
 * done in UTF-16 units, the unit of the Win32 path limit, and cuts fall only on character
 * boundaries. SubjectName feeds both AttachmentFolderName and TextFileName. MailFolderName joins
 * the time and the cleaned sender and is cut to the units that MailFolderNameUnits leaves below
 * the day folder.
 */
#include "kestrunempipe/export/MailNames.h"

#include "platform/win/Utf.h"

namespace kestrune::mpipe {

namespace {

bool IsWhite(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

bool IsRemoved(char16_t c) {
    return c == u'/' || c == u'\\' || c == u'*' || c == u'|' || c == u'?' || c == u'"' ||
           c == u'<' || c == u'>';
}

bool IsControl(char16_t c) {
    // Counts C0 controls, DEL (0x7F) and the C1 range 0x80 to 0x9F as control characters.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

std::u16string Trim16(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsWhite(s[b]))
        ++b;
    while (e > b && IsWhite(s[e - 1]))
        --e;
    return std::u16string(s.substr(b, e - b));
}

bool OnlyDots(std::string_view s) {
    return s.find_first_not_of('.') == std::string_view::npos;
}

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
    // Continuation bytes 0x80 to 0xBF fall through to 1, so a stray byte is stepped over alone.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// The longest prefix of s of at most maxBytes that ends at a character boundary.
std::string_view CutBytes(std::string_view s, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < s.size()) {
        const std::size_t n = SequenceLength(static_cast<unsigned char>(s[end]));
        // A sequence that would cross maxBytes is left out whole: "ab" followed by a 3-byte
        // character, with maxBytes 4, stops at end 2.
        if (end + n > maxBytes)
            break;
        end += n;
    }
    // A last sequence cut short can push end past s.size(), for example a lead byte 0xE0 as the
    // final byte, and min keeps the substring in range.
    return s.substr(0, std::min(end, s.size()));
}

} // namespace

std::string TrimWhiteSpace(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    // Bytes of multibyte UTF-8 are never white space, so trimming cannot split a character.
    while (b < e && IsWhite(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && IsWhite(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string SanitizeFileName(std::string_view name) {
    // Trimming comes before removal, so removed characters can leave blanks at the ends: "? x"
    // gives " x". This is why the names built from the result are trimmed again.
    const std::u16string in = Trim16(Utf8ToUtf16Lossy(name));
    std::string out;
    out.reserve(in.size());
    for (char16_t c : in) {
        if (IsRemoved(c))
            continue;
        if (c == u':')
            out += '_';
        else if (c >= 0x80)
            out += ' ';
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string SubjectName(std::string_view subject) {
    const std::string_view s = subject.empty() ? std::string_view(kNoSubject) : subject;
    // The cut comes before cleaning, and cleaning turns each unit into at most one byte, so N
    // never exceeds 35 bytes.
    std::string name = SanitizeFileName(CutToUtf16Units(s, kSubjectNameUnits));
    const std::string trimmed = TrimWhiteSpace(name);
    // The trimmed copy is only tested and the untrimmed name is returned; a subject such as "..."
    // gives "(no subject)".
    if (trimmed.empty() || OnlyDots(trimmed))
        return kNoSubject;
    return name;
}

std::string AttachmentFolderName(std::string_view subjectName) {
    return TrimWhiteSpace(subjectName);
}

std::string TextFileName(std::string_view subjectName) {
    std::string name(subjectName);
    for (char& c : name)
        if (c == '.')
            c = '_';
    return TrimWhiteSpace(name) + ".txt";
}

std::string CleanSenderName(std::string_view sender) {
    std::u16string out;
    for (char16_t c : Utf8ToUtf16Lossy(sender)) {
        // Unlike SanitizeFileName, this keeps units of 128 and above, so accented and non-Latin
        // senders stay readable.
        if (IsControl(c) || IsRemoved(c))
            continue;
        out += c == u':' ? u'_' : c;
    }
    return Utf16ToUtf8Lossy(Trim16(out));
}

std::string MailFolderName(std::string_view timeText, std::string_view sender,
                           std::size_t maxUnits) {
    std::string name(timeText);
    if (!sender.empty()) {
        if (!name.empty())
            name += ' ';
        name += sender;
    }
    if (name.empty())
        name = "(no sender)";
    // The cut to maxUnits comes first, then the cut to kMaxNameBytes. Trimming comes last, so a
    // cut that ends on a blank leaves none behind.
    return TrimWhiteSpace(CutBytes(CutToUtf16Units(name, maxUnits), kMaxNameBytes));
}

std::size_t MailFolderNameUnits(std::string_view dayFolder) {
    // The tail is 1 + 35 + 1 + 35 + 4 = 76 units. For a 40-unit day folder, used is 117 and the
    // name gets 259 - 117 = 142 units. When used reaches 259, the result is 1.
    const std::size_t used = Utf16Length(dayFolder) + 1 + kMailFolderTailUnits;
    return used < kMaxLocalPathUnits ? kMaxLocalPathUnits - used : 1;
}

std::string CutNameToFit(std::string_view name, std::size_t maxUnits, std::size_t maxBytes) {
    if (name.size() <= maxBytes && Utf16Length(name) <= maxUnits)
        return std::string(name);
    auto cut = [](std::string_view s, std::size_t units, std::size_t bytes) {
        return std::string(CutBytes(CutToUtf16Units(s, units), bytes));
    };
    const auto dot = name.rfind('.');
    // The extension runs from the last dot, not at position 0, and is at most 16 bytes including
    // the dot.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16) {
        const std::string_view ext = name.substr(dot);
        const std::size_t extUnits = Utf16Length(ext);
        // The extension stays when the name keeps at least one character
        // before it.
        if (extUnits < maxUnits && ext.size() < maxBytes)
            return cut(name.substr(0, dot), maxUnits - extUnits, maxBytes - ext.size()) +
                   std::string(ext);
    }
    return cut(name, maxUnits, maxBytes);
}

std::string CutNameToBytes(std::string_view name, std::size_t maxBytes) {
    // size_t(-1) puts no limit on the UTF-16 units.
    return CutNameToFit(name, static_cast<std::size_t>(-1), maxBytes);
}

} // namespace kestrune::mpipe
