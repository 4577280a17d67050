#pragma once
// The names of an item's extended attributes, read whole however many there
// are (the list may grow between asking its size and reading it).
#include <string>
#include <vector>

namespace kestrune::fsd {

// Reads the "\0"-separated names of the item at full (not followed) into
// names. 0, or the errno of the failure.
int ListAttributeNames(const std::string& full, std::vector<char>& names);

} // namespace kestrune::fsd
