// kestrune-verblock: writes the C source that embeds a version block in a
// program or library. Used by the build (cmake/KestruneVersion.cmake):
//
//   kestrune-verblock --out FILE --type app|dll --file-version A.B.C.D
//       [--product-version A.B.C.D] [--language 0x0409] [--code-page 1200]
//       Name=Value...
#include "platform/version/VersionBlock.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

using namespace kestrune;

namespace {

// Prints the reason and the usage text to stderr and returns exit status 2, which main returns
// unchanged for every argument error.
int Usage(const std::string& why) {
    std::cerr << "kestrune-verblock: " << why << "\n"
              << "usage: kestrune-verblock --out FILE --type app|dll --file-version A.B.C.D\n"
                 "       [--product-version A.B.C.D] [--language ID] [--code-page ID] "
                 "Name=Value...\n";
    return 2;
}

// Renders the block as C source: a static const byte array placed in the section named
// kVersionSectionName and aligned to 4. It is marked used, and retain where the compiler knows
// that attribute, so the array stays in the output although nothing refers to it. Bytes are
// written sixteen per line as hex literals.
std::string Source(const std::vector<std::uint8_t>& block) {
    std::ostringstream s;
    s << "/* Version block, written at build time by kestrune-verblock. */\n"
         "#if defined(__has_attribute)\n"
         "#if __has_attribute(retain)\n"
         "#define KESTRUNE_VERINFO_RETAIN __attribute__((retain))\n"
         "#endif\n"
         "#endif\n"
         "#ifndef KESTRUNE_VERINFO_RETAIN\n"
         "#define KESTRUNE_VERINFO_RETAIN\n"
         "#endif\n"
         "__attribute__((section(\""
      << kVersionSectionName
      << "\"), used, aligned(4))) KESTRUNE_VERINFO_RETAIN\n"
         "static const unsigned char kestrune_version_block["
      << block.size() << "] = {";
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (i % 16 == 0)
            s << "\n   ";
        // " 0x%02x," is six characters plus the NUL, so 8 bytes suffice.
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02x,", block[i]);
        s << hex;
    }
    s << "\n};\n";
    return s.str();
}

} // namespace

int main(int argc, char** argv) {
    std::string out, type, fileVersion, productVersion;
    // Used when --language or --code-page is not given.
    unsigned long language = 0x0409, codePage = 1200;
    version::StringTable table;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument as this option's value and advances i past it. Returns false
        // when the option is the last argument.
        auto value = [&](std::string& to) {
            if (i + 1 >= argc)
                return false;
            to = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--out") {
            if (!value(out))
                return Usage("--out needs a file");
        } else if (a == "--type") {
            if (!value(type))
                return Usage("--type needs app or dll");
        } else if (a == "--file-version") {
            if (!value(fileVersion))
                return Usage("--file-version needs a version");
        } else if (a == "--product-version") {
            if (!value(productVersion))
                return Usage("--product-version needs a version");
        } else if (a == "--language" || a == "--code-page") {
            if (!value(v))
                return Usage(a + " needs a number");
            char* end = nullptr;
            // Base 0 accepts decimal, 0x-prefixed hex and 0-prefixed octal. The whole text must be
            // consumed and the value must fit in 16 bits, so "0x0407" gives 1031 and "1200x" is
            // refused.
            const unsigned long n = std::strtoul(v.c_str(), &end, 0);
            if (*end != '\0' || n > 0xFFFF)
                return Usage("bad " + a + " '" + v + "'");
            (a == "--language" ? language : codePage) = n;
        } else if (a.find('=') != std::string::npos && a[0] != '-') {
            const auto eq = a.find('=');
            table.strings.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else {
            return Usage("unknown argument '" + a + "'");
        }
    }
    if (out.empty())
        return Usage("no --out");
    if (type != "app" && type != "dll")
        return Usage("--type must be app or dll");
    // Without --product-version, the product version equals the file version.
    if (productVersion.empty())
        productVersion = fileVersion;
    DWORD fms = 0, fls = 0, pms = 0, pls = 0;
    // A missing --file-version leaves an empty string, which ParseVersion refuses, so the option
    // is required in effect.
    if (!version::ParseVersion(fileVersion, fms, fls))
        return Usage("bad --file-version '" + fileVersion + "'");
    if (!version::ParseVersion(productVersion, pms, pls))
        return Usage("bad --product-version '" + productVersion + "'");

    version::BlockSpec spec;
    spec.fixed = version::MakeFixedInfo(fms, fls, pms, pls, type == "app" ? VFT_APP : VFT_DLL);
    table.language = static_cast<WORD>(language);
    table.codePage = static_cast<WORD>(codePage);
    spec.tables.push_back(table);
    // The block gets one string table and a single translation entry for the same language and
    // code page.
    spec.translations.emplace_back(table.language, table.codePage);
    const std::vector<std::uint8_t> block = version::BuildBlock(spec);
    // Node lengths are 16-bit words, so a block above 65535 bytes cannot be described.
    if (block.size() > 0xFFFF)
        return Usage("the strings make the block longer than 65535 bytes");

    // Writes under a temporary name and renames it over the output, so the output path never holds
    // a partly written source.
    const std::string tmp = out + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << Source(block);
        if (!f.good()) {
            std::cerr << "kestrune-verblock: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::perror("kestrune-verblock: rename");
        return 1;
    }
    return 0;
}
