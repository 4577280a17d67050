/*
 * Builds and reads version blocks in the VS_VERSIONINFO node layout. BuildBlock writes the tree
 * with Writer: each Open pads to four bytes, writes a placeholder length, the value length, the
 * type and the key, and returns the node's offset. The matching Close patches the length once the
 * value and all children are written, so nodes must be closed innermost first. The reading side
 * parses nodes in place with ReadNode and walks siblings with FindChild. VerQueryValue follows a
 * backslash-separated path from the root and returns a pointer into the caller's block.
 */
#include "platform/version/VersionBlock.h"

#include "platform/win/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace kestrune {

namespace version {

namespace {

// Node types: binary values count their length in bytes, text values in UTF-16 units.
constexpr WORD kBinary = 0;
constexpr WORD kText = 1;

class Writer {
public:
    std::vector<std::uint8_t>& bytes() { return out_; }

    void Word(WORD w) {
        out_.push_back(static_cast<std::uint8_t>(w & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    void Raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    void Pad() {
        while (out_.size() % 4 != 0)
            out_.push_back(0);
    }
    void Text(const std::string& utf8) {
        const auto units = ToUtf16LeBytes(Utf8ToUtf16Lossy(utf8), true);
        Raw(units.data(), units.size());
    }

    // Opens a node: length (patched by Close), value length, type and key.
    std::size_t Open(const std::string& key, WORD valueLength, WORD type) {
        Pad();
        const std::size_t at = out_.size();
        Word(0);
        Word(valueLength);
        Word(type);
        Text(key);
        Pad();
        return at;
    }
    // The length runs from the node's start to the current end, covering its value, its children
    // and their padding. Past 65535 it cannot fit the 16-bit field, hence the throw.
    void Close(std::size_t at) {
        const std::size_t length = out_.size() - at;
        if (length > 0xFFFF)
            throw std::length_error("version block node longer than 65535 bytes");
        out_[at] = static_cast<std::uint8_t>(length & 0xFF);
        out_[at + 1] = static_cast<std::uint8_t>(length >> 8);
    }

private:
    std::vector<std::uint8_t> out_;
};

// Example: language 0x0409 and code page 1200 (0x04B0) give "040904B0", the key that a string
// table is looked up by.
std::string TableKey(WORD language, WORD codePage) {
    char key[16];
    std::snprintf(key, sizeof key, "%04X%04X", static_cast<unsigned>(language),
                  static_cast<unsigned>(codePage));
    return key;
}

} // namespace

bool ParseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
    unsigned long parts[4];
    const char* p = text.c_str();
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9')
            return false;
        char* end = nullptr;
        parts[i] = std::strtoul(p, &end, 10);
        if (parts[i] > 0xFFFF)
            return false;
        p = end;
        if (i < 3) {
            if (*p != '.')
                return false;
            ++p;
        }
    }
    if (*p != '\0')
        return false;
    ms = static_cast<DWORD>((parts[0] << 16) | parts[1]);
    ls = static_cast<DWORD>((parts[2] << 16) | parts[3]);
    return true;
}

VS_FIXEDFILEINFO MakeFixedInfo(DWORD fileMS, DWORD fileLS, DWORD productMS, DWORD productLS,
                               DWORD fileType) {
    VS_FIXEDFILEINFO f{};
    f.dwSignature = VS_FFI_SIGNATURE;
    f.dwStrucVersion = VS_FFI_STRUCVERSION;
    f.dwFileVersionMS = fileMS;
    f.dwFileVersionLS = fileLS;
    f.dwProductVersionMS = productMS;
    f.dwProductVersionLS = productLS;
    f.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    f.dwFileOS = VOS_UNKNOWN;
    f.dwFileType = fileType;
    return f;
}

std::vector<std::uint8_t> BuildBlock(const BlockSpec& spec) {
    Writer w;
    const std::size_t root =
        w.Open("VS_VERSION_INFO", spec.hasFixedInfo ? sizeof(VS_FIXEDFILEINFO) : 0, kBinary);
    if (spec.hasFixedInfo)
        w.Raw(&spec.fixed, sizeof spec.fixed);

    if (!spec.tables.empty()) {
        const std::size_t sfi = w.Open("StringFileInfo", 0, kText);
        for (const StringTable& table : spec.tables) {
            const std::size_t st = w.Open(TableKey(table.language, table.codePage), 0, kText);
            for (const auto& [name, value] : table.strings) {
                // A string's value length is its UTF-16 unit count plus one for the terminating
                // NUL, so "1.0" gives 4.
                const std::size_t units = Utf8ToUtf16Lossy(value).size() + 1;
                const std::size_t s = w.Open(name, static_cast<WORD>(units), kText);
                w.Text(value);
                w.Close(s);
            }
            w.Close(st);
        }
        w.Close(sfi);
    }
    if (spec.writeTranslation) {
        const std::size_t vfi = w.Open("VarFileInfo", 0, kText);
        const std::size_t var =
            w.Open("Translation", static_cast<WORD>(spec.translations.size() * 4), kBinary);
        for (const auto& [language, codePage] : spec.translations) {
            w.Word(language);
            w.Word(codePage);
        }
        w.Close(var);
        w.Close(vfi);
    }
    w.Close(root);
    // The padding after the root lies outside the root's length; LoadBlock in VersionApi.cpp cuts
    // a section back to that length.
    w.Pad();
    return std::move(w.bytes());
}

} // namespace version

namespace {

// Offsets of one parsed node within the block. ReadNode fills them and makes sure they lie inside
// the node.
struct Node {
    std::size_t at = 0;     // offset of the node in the block
    std::size_t length = 0; // its wLength
    WORD valueLength = 0;
    WORD type = 0;
    std::size_t keyAt = 0;    // offset of the key's first unit
    std::size_t keyUnits = 0; // units of the key, without the NUL
    std::size_t valueAt = 0;
    std::size_t childrenAt = 0;
};

WORD ReadWord(const std::uint8_t* p, std::size_t at) {
    return static_cast<WORD>(p[at] | (p[at + 1] << 8));
}

std::size_t Align4(std::size_t v) {
    return (v + 3) & ~static_cast<std::size_t>(3);
}

// Reads the node at `at`, which must lie within [at, limit).
bool ReadNode(const std::uint8_t* p, std::size_t at, std::size_t limit, Node& node) {
    // The key is scanned unit by unit for its NUL inside the node, and then the value and the
    // children start at the next four-byte boundaries. Example: a root at 0 with key
    // "VS_VERSION_INFO" (15 units) finds the NUL at 36. Its value then starts at Align4(38) = 40,
    // and with a 52-byte fixed record its children start at 92.
    if (at + 6 > limit)
        return false;
    node.at = at;
    node.length = ReadWord(p, at);
    node.valueLength = ReadWord(p, at + 2);
    node.type = ReadWord(p, at + 4);
    if (node.length < 6 || at + node.length > limit)
        return false;
    const std::size_t end = at + node.length;
    node.keyAt = at + 6;
    std::size_t k = node.keyAt;
    while (k + 1 < end && ReadWord(p, k) != 0)
        k += 2;
    if (k + 1 >= end)
        return false; // key without its NUL
    node.keyUnits = (k - node.keyAt) / 2;
    node.valueAt = Align4(k + 2);
    // Text values give their length in units, so they take twice as many bytes.
    const std::size_t valueBytes =
        node.type == 1 ? static_cast<std::size_t>(node.valueLength) * 2 : node.valueLength;
    if (node.valueAt + valueBytes > end) {
        // Some writers leave off the padding after an empty key; a value
        // that does not fit is malformed.
        return false;
    }
    node.childrenAt = Align4(node.valueAt + valueBytes);
    return true;
}

// Compares ASCII letters without regard to case; a key unit above 0x7F never matches.
bool KeyEquals(const std::uint8_t* p, const Node& node, const std::string& name) {
    if (node.keyUnits != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const WORD u = ReadWord(p, node.keyAt + 2 * i);
        if (u > 0x7F)
            return false;
        char a = static_cast<char>(u);
        char b = name[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// Steps from child to child by each child's length rounded up to four bytes. A malformed child
// ends the search with false rather than being skipped.
bool FindChild(const std::uint8_t* p, const Node& parent, const std::string& name, Node& out) {
    const std::size_t end = parent.at + parent.length;
    std::size_t at = parent.childrenAt;
    while (at + 6 <= end) {
        Node child;
        if (!ReadNode(p, at, end, child))
            return false;
        if (KeyEquals(p, child, name)) {
            out = child;
            return true;
        }
        at = Align4(at + child.length);
    }
    return false;
}

} // namespace

BOOL VerQueryValue(const void* block, const std::string& subBlock, const void** value,
                   UINT* length) {
    if (block == nullptr || value == nullptr || length == nullptr)
        return FALSE;
    const auto* p = static_cast<const std::uint8_t*>(block);
    Node node;
    // The root is read with its own length as the limit, since the block's size is not passed in.
    if (!ReadNode(p, 0, ReadWord(p, 0), node))
        return FALSE;
    std::size_t pos = 0;
    bool root = true;
    // Empty parts from leading, doubled or trailing backslashes are skipped, so "\" and "" stay at
    // the root and yield the fixed record. The <= lets the part after the last backslash be read.
    while (pos <= subBlock.size()) {
        std::size_t next = subBlock.find('\\', pos);
        if (next == std::string::npos)
            next = subBlock.size();
        const std::string part = subBlock.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty())
            continue;
        Node child;
        if (!FindChild(p, node, part, child))
            return FALSE;
        node = child;
        root = false;
    }
    // Only the root path checks for an empty value; a deeper node without a value returns TRUE
    // with length 0.
    if (root && node.valueLength == 0)
        return FALSE; // no fixed record
    *value = p + node.valueAt;
    *length = node.valueLength;
    return TRUE;
}

bool VerQueryString(const void* block, const std::string& subBlock, std::string& out) {
    const void* value = nullptr;
    UINT units = 0;
    if (!VerQueryValue(block, subBlock, &value, &units))
        return false;
    const auto* p = static_cast<const std::uint8_t*>(value);
    // The unit count is doubled to bytes because text values count UTF-16 units.
    out = Utf16ToUtf8Lossy(FromUtf16LeBytes(p, static_cast<std::size_t>(units) * 2));
    return true;
}

} // namespace kestrune
