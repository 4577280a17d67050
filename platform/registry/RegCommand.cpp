/*
 * Implements the kestrune-reg tool on top of RegKey and the Registry.h functions. RunRegCommand
 * picks add, query or delete by command word and argument count. Each of these parses KEY into a
 * root handle and a subkey, validates its other arguments, then calls the registry. Any failure,
 * whether a bad argument or a nonzero Win32 code, is thrown as Failure and caught once in
 * RunRegCommand. That catch prints a single escaped line on err and returns the carried exit code:
 * 2 for command-line errors, 1 for registry refusals.
 */
#include "platform/registry/RegCommand.h"

#include "platform/registry/RegKey.h"
#include "platform/win/Utf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kestrune {

namespace {

constexpr const char* kUsage = "usage: kestrune-reg add KEY NAME TYPE DATA | query KEY [NAME] | "
                               "delete KEY [NAME]";

constexpr const char* kHelp =
    "usage: kestrune-reg add KEY NAME TYPE DATA\n"
    "       kestrune-reg query KEY [NAME]\n"
    "       kestrune-reg delete KEY [NAME]\n"
    "\n"
    "Reads and writes Kestrune's settings registry (one database per hive in\n"
    "$KESTRUNE_ROOT/config and $KESTRUNE_ROOT/machine, else the XDG folders).\n"
    "\n"
    "  KEY   HKCU\\... or HKLM\\... (also HKEY_CURRENT_USER\\..., HKEY_LOCAL_MACHINE\\...)\n"
    "  TYPE  REG_DWORD or REG_QWORD (DATA decimal or 0x-hex), REG_SZ (UTF-8 text),\n"
    "        REG_BINARY (DATA as pairs of hex digits)\n"
    "\n"
    "query prints one line per value: NAME<TAB>TYPE<TAB>DATA, numbers as 0x-hex,\n"
    "binary data as hex; control characters in names and texts are shown as\n"
    "\\n, \\r, \\t or \\xHH, so that every line is one value. delete without NAME\n"
    "deletes the key. Exit 0 when done, 1 when the registry refuses (the Win32\n"
    "error is named), 2 for a wrong command line.\n";

// Text from the registry or the command line as one line of output: control
// characters (C0, DEL and the C1 range) are written as escapes, so a value
// holding a line break cannot pass for a second line.
std::string OneLine(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes are tested one at a time, so multibyte UTF-8 passes through unchanged, except the
        // two-byte C1 sequences that need the look-ahead below.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F, encoded as C2 80..C2 9F.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\x";
            out += kDigits[d >> 4];
            out += kDigits[d & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Carries everything RunRegCommand prints and returns: the Win32 code for the message, the text
// naming the failing step, and the process exit code.
struct Failure {
    int exitCode;
    DWORD error;
    std::string what;
};

[[noreturn]] void Fail(DWORD error, std::string what, int exitCode = 1) {
    throw Failure{exitCode, error, std::move(what)};
}

// Registry refusals go through here, so they always take the default exit code 1.
void Check(LONG e, const std::string& what) {
    if (e != ERROR_SUCCESS)
        Fail(static_cast<DWORD>(e), what);
}

struct KeyPath {
    HKEY root;
    std::string subKey;
};

KeyPath ParseKey(const std::string& key) {
    static const std::pair<const char*, HKEY> kRoots[] = {
        {"HKCU", HKEY_CURRENT_USER},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    };
    // Everything before the first backslash is the root name, compared case-insensitively: "hkcu"
    // alone gives the hive root with an empty subkey, and "HKCU\\A\\B" gives subkey "A\\B".
    const auto slash = key.find('\\');
    const std::string head = key.substr(0, slash);
    for (const auto& [name, root] : kRoots) {
        if (EqualsNoCase(head, name))
            return {root, slash == std::string::npos ? std::string() : key.substr(slash + 1)};
    }
    // Fail is noreturn, so no value is needed after the loop.
    Fail(ERROR_BAD_PATHNAME, "KEY must begin with HKCU\\ or HKLM\\: " + key, 2);
}

std::uint64_t ParseNumber(const std::string& text, std::uint64_t max, const char* type) {
    // A 0x prefix needs at least one digit after it; "0x" alone is taken as decimal and rejected
    // by the digit check.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        Fail(ERROR_INVALID_PARAMETER,
             std::string(type) + " data must be a decimal or 0x-hex number: " + text, 2);
    // errno is cleared because strtoull reports overflow only through ERANGE. The digit check
    // already excludes signs and spaces, so the max test catches values that fit 64 bits but not
    // the type, e.g. 4294967296 for REG_DWORD.
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || v > max)
        Fail(ERROR_INVALID_PARAMETER, std::string(type) + " data out of range: " + text, 2);
    return v;
}

std::vector<BYTE> ParseHex(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<BYTE> bytes;
    // An odd length is rejected first, so text[i + 1] is always inside the string; an empty DATA
    // gives zero bytes.
    if (text.size() % 2 != 0)
        Fail(ERROR_INVALID_PARAMETER, "REG_BINARY data must be pairs of hex digits", 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            Fail(ERROR_INVALID_PARAMETER, "REG_BINARY data must be pairs of hex digits", 2);
        // e.g. "a0" gives 0xA0.
        bytes.push_back(static_cast<BYTE>(hi << 4 | lo));
    }
    return bytes;
}

std::string TypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        // Unknown types print as their number in hex, e.g. 32 as 0x20.
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
        return buf;
    }
}

std::string Hex(const std::vector<BYTE>& data) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : data) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
    }
    return s;
}

std::string FormatData(const RegValue& v) {
    const auto& d = v.data;
    char buf[32];
    // Numbers are little-endian: bytes 04 00 00 00 print as 0x4. A DWORD or QWORD of another size
    // falls through to hex.
    if (v.type == REG_DWORD && d.size() == 4) {
        const unsigned x = d[0] | d[1] << 8 | d[2] << 16 | unsigned(d[3]) << 24;
        std::snprintf(buf, sizeof buf, "0x%x", x);
        return buf;
    }
    if (v.type == REG_QWORD && d.size() == 8) {
        unsigned long long x = 0;
        for (int i = 7; i >= 0; --i)
            x = x << 8 | d[static_cast<std::size_t>(i)];
        std::snprintf(buf, sizeof buf, "0x%llx", x);
        return buf;
    }
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ)
        return OneLine(Utf16ToUtf8Lossy(FromUtf16LeBytes(d.data(), d.size())));
    return Hex(d);
}

void PrintValue(std::ostream& out, const std::string& name, const RegValue& v) {
    // Name and data both pass through OneLine, so tabs and newlines inside them cannot add columns
    // or lines.
    out << OneLine(name) << '\t' << TypeName(v.type) << '\t' << FormatData(v) << '\n';
}

void Add(const std::vector<std::string>& a) {
    const KeyPath kp = ParseKey(a[1]);
    const std::string& name = a[2];
    const std::string& type = a[3];
    const std::string& data = a[4];
    // what names the step in the error line, e.g. "add HKCU\\A X".
    const std::string what = "add " + a[1] + " " + name;
    RegKey key;
    // Check the data before anything is created.
    if (EqualsNoCase(type, "REG_DWORD")) {
        const auto v = static_cast<DWORD>(ParseNumber(data, 0xFFFFFFFFu, "REG_DWORD"));
        Check(key.Create(kp.root, kp.subKey, KEY_WRITE), what);
        Check(key.SetDWORD(name, v), what);
    } else if (EqualsNoCase(type, "REG_QWORD")) {
        const auto v = ParseNumber(data, ~0ULL, "REG_QWORD");
        Check(key.Create(kp.root, kp.subKey, KEY_WRITE), what);
        Check(key.SetQWORD(name, v), what);
    } else if (EqualsNoCase(type, "REG_SZ")) {
        // Checked here so invalid text exits with 2, rather than reaching SetString, whose 87
        // would give 1.
        if (!IsValidUtf8(data))
            Fail(ERROR_INVALID_PARAMETER, "REG_SZ data is not UTF-8", 2);
        Check(key.Create(kp.root, kp.subKey, KEY_WRITE), what);
        Check(key.SetString(name, data), what);
    } else if (EqualsNoCase(type, "REG_BINARY")) {
        const auto bytes = ParseHex(data);
        Check(key.Create(kp.root, kp.subKey, KEY_WRITE), what);
        Check(key.SetBinary(name, bytes.data(), bytes.size()), what);
    } else {
        Fail(ERROR_INVALID_PARAMETER,
             "TYPE must be REG_DWORD, REG_QWORD, REG_SZ or REG_BINARY: " + type, 2);
    }
}

void Query(const std::vector<std::string>& a, std::ostream& out) {
    const KeyPath kp = ParseKey(a[1]);
    RegKey key;
    Check(key.Open(kp.root, kp.subKey, KEY_READ), "query " + a[1]);
    // With a NAME only that value is printed; without one every value of the key is printed, in
    // the order Values returns them.
    if (a.size() == 3) {
        RegValue v;
        Check(key.QueryValue(a[2], v), "query " + a[1] + " " + a[2]);
        PrintValue(out, a[2], v);
        return;
    }
    std::vector<RegNamedValue> values;
    Check(key.Values(values), "query " + a[1]);
    for (const auto& nv : values)
        PrintValue(out, nv.name, nv.value);
}

void Delete(const std::vector<std::string>& a) {
    const KeyPath kp = ParseKey(a[1]);
    if (a.size() == 3) {
        const std::string what = "delete " + a[1] + " " + a[2];
        RegKey key;
        // Deleting a value needs only KEY_SET_VALUE on the opened key.
        Check(key.Open(kp.root, kp.subKey, KEY_SET_VALUE), what);
        Check(key.DeleteValue(a[2]), what);
        return;
    }
    // Without NAME the key itself is removed through RegDeleteKey on the root; whether a key with
    // subkeys can go is up to that call.
    Check(RegDeleteKey(kp.root, kp.subKey.c_str()), "delete " + a[1]);
}

} // namespace

int RunRegCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const std::string cmd = args.empty() ? std::string() : args[0];
        // Help is recognized only as the sole argument; "help x" falls through to the usage error.
        if ((cmd == "--help" || cmd == "-h" || cmd == "help") && args.size() == 1) {
            out << kHelp;
            out.flush();
            return 0;
        }
        // Argument counts include the command word, so add needs KEY NAME TYPE DATA, and query and
        // delete take KEY with an optional NAME.
        if (cmd == "add" && args.size() == 5)
            Add(args);
        else if (cmd == "query" && (args.size() == 2 || args.size() == 3))
            Query(args, out);
        else if (cmd == "delete" && (args.size() == 2 || args.size() == 3))
            Delete(args);
        else
            Fail(ERROR_BAD_ARGUMENTS, kUsage, 2);
        out.flush();
        return 0;
    } catch (const Failure& f) {
        // out is flushed before the error, so output already written appears ahead of the message.
        out.flush();
        err << "kestrune-reg: " << OneLine(f.what) << ": " << Win32ErrorName(f.error) << " ("
            << f.error << ")\n";
        return f.exitCode;
    }
}

} // namespace kestrune
