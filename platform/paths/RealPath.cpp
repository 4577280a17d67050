/*
 * Resolves a path to its absolute, link-free form with realpath, which allocates the result. An
 * empty path or a failed call gives nothing.
 */
#include "platform/paths/RealPath.h"

#include <cstdlib>
#include <memory>

namespace kestrune::paths {

std::optional<std::string> RealPath(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // realpath's malloc'd buffer is handed to std::free by the unique_ptr, so it is released on
    // every return path.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

} // namespace kestrune::paths
