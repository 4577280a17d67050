#pragma once
// A feed account's sync interval index ("SeekTime") in seconds:
// 0 1 min, 1 2 min, 2 5 min, 3 10 min, 4 30 min, 5 1 h, 6 4 h, 7 8 h;
// any other index is 10 minutes.
#include <cstdint>

namespace kestrune::mpipe {

std::uint32_t SeekTimeToSeconds(std::uint32_t seekTime);

} // namespace kestrune::mpipe
