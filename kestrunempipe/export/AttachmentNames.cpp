/*
 * Derives attachment file names that stay inside the attachment folder and within the length
 * limits. The thorough way replaces unwanted characters in UTF-16 units. The fast way keeps only
 * the base name and refuses characters Windows rejects instead of repairing them, so its caller
 * can fall back. AttachmentNameSet then makes each name unique within one save, comparing names
 * after AsciiLower.
 */
#include "kestrunempipe/export/AttachmentNames.h"

#include "kestrunempipe/export/MailNames.h"
#include "platform/win/Utf.h"

namespace kestrune::mpipe {

namespace {

// Replaces more than Windows refuses: also &, +, comma, -, ;, =, brackets and ^, as well as C0
// controls and DEL; the check works per UTF-16 unit, so surrogates are kept.
bool IsReplaced(char16_t c) {
    switch (c) {
    case u'"':
    case u'&':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'/':
    case u':':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'?':
    case u'[':
    case u'\\':
    case u']':
    case u'^':
    case u'|':
        return true;
    default:
        return c < 0x20 || c == 0x7F;
    }
}

// The check works per UTF-8 byte, and bytes from 0x80 up are never refused, so non-ASCII letters
// pass.
bool IsRefusedByWindows(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' ||
           c == '?' || c == '*';
}

bool OnlyDots(std::string_view s) {
    return !s.empty() && s.find_first_not_of('.') == std::string_view::npos;
}

} // namespace

std::string MakeAttachmentFileName(std::string_view name) {
    std::u16string units = Utf8ToUtf16Lossy(name);
    if (units.size() > kAttachmentNameUnits) {
        std::size_t cut = kAttachmentNameUnits;
        // Example: a name of 300 units keeps 259, or 258 when unit 259 is a high surrogate.
        if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF)
            --cut; // never half a surrogate pair
        units.resize(cut);
    }
    for (char16_t& c : units)
        if (IsReplaced(c))
            c = u'_';
    std::string out = Utf16ToUtf8Lossy(units);
    // ".." becomes "__", so the name cannot point at the folder or its parent.
    if (OnlyDots(out))
        out.assign(out.size(), '_');
    return CutNameToBytes(out, kMaxNameBytes);
}

std::optional<std::string> AttachmentBaseName(std::string_view name) {
    const auto sep = name.find_last_of("/\\");
    std::string base(sep == std::string_view::npos ? name : name.substr(sep + 1));
    if (base.empty() || base == "." || base == "..")
        return std::nullopt;
    for (char c : base)
        if (IsRefusedByWindows(c))
            return std::nullopt;
    if (!IsValidUtf8(base))
        base = Utf16ToUtf8Lossy(Utf8ToUtf16Lossy(base));
    return CutNameToBytes(base, kMaxNameBytes);
}

AttachmentNameSet::AttachmentNameSet(std::size_t maxUnits) : maxUnits_(maxUnits) {}

AttachmentNameSet AttachmentNameSet::ForFolder(std::string_view folder) {
    // Example: a folder of 4 units without a trailing separator uses 5, leaving kMaxLocalPathUnits
    // minus 5; a folder at or past the limit leaves 1.
    std::size_t used = Utf16Length(folder);
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
        ++used; // the separator
    return AttachmentNameSet(used < kMaxLocalPathUnits ? kMaxLocalPathUnits - used : 1);
}

void AttachmentNameSet::Reserve(const std::string& name) {
    if (!name.empty())
        used_.insert(AsciiLower(name));
}

std::string AttachmentNameSet::Claim(const std::string& wanted) {
    const std::string name = CutNameToFit(wanted, maxUnits_);
    if (used_.insert(AsciiLower(name)).second)
        return name;
    const auto dot = name.rfind('.');
    // ".bashrc" has no extension, and a part after the last dot that is longer than 15 characters
    // stays in the stem.
    const bool hasExt = dot != std::string::npos && dot > 0 && name.size() - dot <= 16;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    // Example: with "a.txt" taken, the next claim gets "a (2).txt", then "a (3).txt".
    for (int n = 2;; ++n) {
        const std::string tail = " (" + std::to_string(n) + ")" + ext;
        const std::size_t tailUnits = Utf16Length(tail);
        // The number and extension stay whole; the stem gives way.
        const std::size_t stemUnits = maxUnits_ > tailUnits ? maxUnits_ - tailUnits : 1;
        std::string candidate = CutNameToFit(stem, stemUnits, kMaxNameBytes - tail.size()) + tail;
        if (used_.insert(AsciiLower(candidate)).second)
            return candidate;
    }
}

} // namespace kestrune::mpipe
