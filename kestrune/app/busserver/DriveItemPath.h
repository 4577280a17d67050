#pragma once
// The one way a path from another program reaches the drive through the
// drive service: the local path of an item on the drive X:
// ("X:\Phone\C:\a.jpg", or "X:" and "X:\" for the drive root). It passes when it names the
// drive's own letter, each of its components passes the path validator (no
// "." or "..", no NUL, valid UTF-8), the item exists, and no component below
// the drive root is a symbolic link, so nothing is followed out of the drive
// or round in a circle.
#include <string>

namespace kestrune::busserver {

bool IsDriveItemPath(const std::string& path, char driveLetter);

} // namespace kestrune::busserver
