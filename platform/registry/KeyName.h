#pragma once
// Checking, splitting and case folding of registry key and value names.
#include "platform/win/WinTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::reg {

// Splits a key path "A\B\C" into its names. An empty path gives no names and
// one trailing "\" is ignored. 161 (ERROR_BAD_PATHNAME) for a leading "\" or
// an empty name inside the path, 87 for a name that is not UTF-8 or longer
// than 255 UTF-16 units; 0 otherwise.
LONG SplitKeyPath(std::string_view path, std::vector<std::string>& names);

// 87 for a value name that is not UTF-8 or longer than 16383 UTF-16 units.
LONG CheckValueName(std::string_view name);

// The form names are compared and sorted by: letters in upper case (ASCII,
// Latin-1, Latin Extended-A, Greek and Cyrillic), everything else unchanged.
std::string FoldName(std::string_view name);

} // namespace kestrune::reg
