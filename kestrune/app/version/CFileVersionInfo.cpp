/*
 * Reads a file's version block through the platform version API. Open clears everything, copies
 * the fixed record, picks one translation entry, then reads the twelve named strings from that
 * entry's string table. A failed Open leaves zeros and empty strings, and only Open by module
 * writes the path.
 */
#include "kestrune/app/version/CFileVersionInfo.h"

#include "platform/version/Language.h"
#include "platform/version/Module.h"
#include "platform/version/VersionApi.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrune {

// Same order as the Name enum: strings_[i] is looked up under kNames[i], so the two lists must
// change together.
const char* const CFileVersionInfo::kNames[NameCount] = {
    "CompanyName",    "FileDescription",  "FileVersion",  "InternalName",
    "LegalCopyright", "OriginalFileName", "ProductName",  "ProductVersion",
    "Comments",       "LegalTrademarks",  "PrivateBuild", "SpecialBuild",
};

namespace {

constexpr LANGID kLanguageNeutral = 0;
constexpr LANGID kEnglish = 9;

// Assembles four bytes low byte first, with no aligned load, so the first 16 bits of a table entry
// (the language id) land in the low half.
DWORD ReadEntry(const std::uint8_t* p) {
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
           (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}

WORD Part(DWORD high, DWORD low, int n) {
    switch (n) {
    case 0:
        return static_cast<WORD>(low & 0xFFFF);
    case 1:
        return static_cast<WORD>(low >> 16);
    case 2:
        return static_cast<WORD>(high & 0xFFFF);
    case 3:
        return static_cast<WORD>(high >> 16);
    default:
        return 0;
    }
}

} // namespace

CFileVersionInfo::CFileVersionInfo() : CFileVersionInfo(GetUserDefaultLangID) {}

CFileVersionInfo::CFileVersionInfo(LanguageSource userLanguage)
    : userLanguage_(std::move(userLanguage)) {
    Reset();
}

CFileVersionInfo::~CFileVersionInfo() = default;

void CFileVersionInfo::Reset() {
    fixed_ = VS_FIXEDFILEINFO{};
    for (std::string& s : strings_)
        s.clear();
}

BOOL CFileVersionInfo::Open(HMODULE module) {
    // The path is kept even when the read below fails, so GetFilePath still names the module.
    path_ = GetModuleFileName(module);
    if (path_.empty()) {
        Reset();
        return FALSE;
    }
    return Open(path_);
}

BOOL CFileVersionInfo::Open(const std::string& path) {
    // Clearing first makes every FALSE return below, and every string the block lacks, read as
    // zero or empty rather than the previous file's value.
    Reset();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(path, &handle);
    if (size == 0)
        return FALSE;
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfo(path, handle, size, block.data()))
        return FALSE;

    const void* value = nullptr;
    UINT length = 0;
    // A record of any other length is ignored, and the fixed values stay zero.
    if (VerQueryValue(block.data(), "\\", &value, &length) && length == sizeof fixed_)
        std::memcpy(&fixed_, value, sizeof fixed_);

    // Without a translation table there is no language to read strings in;
    // the fixed record still counts.
    if (!VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4)
        return TRUE;
    const LANGID user = userLanguage_ ? userLanguage_() : GetUserDefaultLangID();
    DWORD entry = 0;
    // First hit wins: the user's exact id, then the user's low byte, then 0 exactly and by low
    // byte, then 9 exactly and by low byte. A user 0x040C with only 0x0409 fails five steps and
    // matches on the last. When all fail, the first entry is used; a length of at least 4
    // guarantees there is one.
    if (!FindTranslation(value, length, user, &entry, FALSE) &&
        !FindTranslation(value, length, user, &entry, TRUE) &&
        !FindTranslation(value, length, kLanguageNeutral, &entry, TRUE) &&
        !FindTranslation(value, length, kEnglish, &entry, TRUE))
        entry = ReadEntry(static_cast<const std::uint8_t*>(value));

    // The language prints first, then the code page: entry 0x04B00409 gives
    // \StringFileInfo\040904B0\, 26 chars with the null.
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04X%04X\\",
                  static_cast<unsigned>(entry & 0xFFFF), static_cast<unsigned>(entry >> 16));
    for (int i = 0; i < NameCount; ++i) {
        std::string text;
        if (VerQueryString(block.data(), prefix + std::string(kNames[i]), text))
            strings_[i] = text;
    }
    return TRUE;
}

WORD CFileVersionInfo::GetFileVersionPart(int n) const {
    return Part(fixed_.dwFileVersionMS, fixed_.dwFileVersionLS, n);
}

WORD CFileVersionInfo::GetProductVersionPart(int n) const {
    return Part(fixed_.dwProductVersionMS, fixed_.dwProductVersionLS, n);
}

ULONGLONG CFileVersionInfo::GetFileDate() const {
    return (static_cast<ULONGLONG>(fixed_.dwFileDateMS) << 32) | fixed_.dwFileDateLS;
}

// Both walks cover the whole table, so an exact entry anywhere beats an earlier low-byte match.
// Trailing bytes past whole 4-byte entries are never read.
BOOL CFileVersionInfo::FindTranslation(const void* table, UINT size, LANGID language, DWORD* entry,
                                       BOOL allowPrimary) {
    if (table == nullptr || entry == nullptr)
        return FALSE;
    const auto* p = static_cast<const std::uint8_t*>(table);
    const UINT count = size / 4;
    for (UINT i = 0; i < count; ++i) {
        const DWORD e = ReadEntry(p + 4 * i);
        if ((e & 0xFFFF) == language) {
            *entry = e;
            return TRUE;
        }
    }
    if (!allowPrimary)
        return FALSE;
    for (UINT i = 0; i < count; ++i) {
        const DWORD e = ReadEntry(p + 4 * i);
        if ((e & 0xFF) == (language & 0xFFu)) {
            *entry = e;
            return TRUE;
        }
    }
    return FALSE;
}

} // namespace kestrune
