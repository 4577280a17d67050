#pragma once
// The absolute path with every symbolic link, "." and ".." resolved, of a
// path that exists; nothing when it cannot be resolved (missing, no access,
// a FUSE mount whose daemon is gone).
#include <optional>
#include <string>

namespace kestrune::paths {

std::optional<std::string> RealPath(const std::string& path);

} // namespace kestrune::paths
