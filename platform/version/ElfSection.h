#pragma once
// Reads one named section of an ELF file (64-bit or 32-bit, little-endian).
#include "platform/win/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::version {

enum class SectionResult {
    Found,
    FileMissing, // the file cannot be opened (error says why)
    NotElf,      // not an ELF file, or one whose headers are damaged
    NoSection,   // an ELF file without that section
};

// Reads the section's bytes (at most maxSize; a larger section counts as
// damaged). error receives the Win32 error of a failed open.
SectionResult ReadElfSection(const std::string& path, const std::string& name,
                             std::vector<std::uint8_t>& out, DWORD& error,
                             std::size_t maxSize = 1 << 20);

} // namespace kestrune::version
