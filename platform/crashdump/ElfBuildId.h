#pragma once
// Finds the GNU build id of an ELF image loaded in this process, reading its
// headers from memory without faulting (usable in a signal handler).
#include <cstddef>
#include <cstdint>

namespace kestrune::crashdump {

// base is the address where the image's first page (its ELF header) is
// mapped. Returns the id's length (0 when the image has none), copying at
// most capacity bytes to out.
std::size_t ReadBuildIdFromMemory(std::uint64_t base, std::uint8_t* out, std::size_t capacity);

// True when base holds the ELF magic.
bool LooksLikeElf(std::uint64_t base);

} // namespace kestrune::crashdump
