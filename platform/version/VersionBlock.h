#pragma once
// The version block every program and library of the product carries: the
// Windows VS_VERSIONINFO layout (a tree of nodes, each with its length, the
// length and type of its value, a UTF-16 key and its children, all aligned
// to 32 bits), built at build time and embedded in an ELF section.
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {

// The fixed part of the block: 13 unsigned 32-bit values.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VFT_APP = 0x1;
constexpr DWORD VFT_DLL = 0x2;
constexpr DWORD VOS_UNKNOWN = 0x0;

// The name of the ELF section that holds the block.
constexpr const char* kVersionSectionName = ".kestrune_verinfo";

namespace version {

// One language's strings.
struct StringTable {
    WORD language = 0x0409;
    WORD codePage = 1200;
    std::vector<std::pair<std::string, std::string>> strings; // UTF-8 name and value
};

struct BlockSpec {
    bool hasFixedInfo = true;
    VS_FIXEDFILEINFO fixed{};
    std::vector<StringTable> tables;
    // The translation table: language id and code page pairs. Written only
    // when writeTranslation is set, so that blocks without one can be made.
    std::vector<std::pair<WORD, WORD>> translations;
    bool writeTranslation = true;
};

// The fixed record for a file or product version "a.b.c.d" of the given
// file type; false when the text is not four numbers of at most 65535.
bool ParseVersion(const std::string& text, DWORD& ms, DWORD& ls);
VS_FIXEDFILEINFO MakeFixedInfo(DWORD fileMS, DWORD fileLS, DWORD productMS, DWORD productLS,
                               DWORD fileType);

// Throws std::length_error when a node would exceed 65535 bytes.
std::vector<std::uint8_t> BuildBlock(const BlockSpec& spec);

} // namespace version

// Finds the value at subBlock ("\" the fixed record, "\VarFileInfo\Translation",
// "\StringFileInfo\040904B0\FileVersion"; names compare without regard to
// case). *value points into the block; *length is the value's length in
// bytes for binary values and in UTF-16 units (with the NUL) for texts.
// FALSE when the path is missing or the block is malformed.
BOOL VerQueryValue(const void* block, const std::string& subBlock, const void** value,
                   UINT* length);

// The text value at subBlock as UTF-8; false when missing.
bool VerQueryString(const void* block, const std::string& subBlock, std::string& out);

} // namespace kestrune
