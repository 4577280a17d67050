/*
 * Finds the running program's file through the /proc/self/exe link and derives its folder from it.
 */
#include "platform/paths/ProgramPath.h"

#include <climits>
#include <unistd.h>

namespace kestrune::paths {

std::string ProgramFile() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink adds no NUL, and a result filling the whole buffer may be cut short, so it yields
    // an empty string.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf)
        return std::string();
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string ProgramDir() {
    const std::string file = ProgramFile();
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A program directly in "/" gives "/", and the empty string of a failed lookup gives ".".
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string ProgramFolderWithSlash() {
    const std::string file = ProgramFile();
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

} // namespace kestrune::paths
