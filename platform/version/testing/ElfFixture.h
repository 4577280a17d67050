#pragma once
// Writes a minimal ELF file that holds one section with the given bytes,
// for tests that need files with version blocks of their own making.
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::version::testing {

bool WriteElfWithSection(const std::string& path, const std::string& sectionName,
                         const std::vector<std::uint8_t>& bytes);

} // namespace kestrune::version::testing
