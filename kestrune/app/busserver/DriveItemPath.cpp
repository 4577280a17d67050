/*
 * Checks a path from another program against the drive named by driveLetter. It then walks the
 * path component by component from the drive's root folder with lstat, so a missing item or a
 * symbolic link at any level refuses it.
 */
#include "kestrune/app/busserver/DriveItemPath.h"

#include "platform/paths/DosDevices.h"
#include "platform/paths/LocalPath.h"
#include "platform/paths/PathValidator.h"

#include <cctype>
#include <sys/stat.h>

namespace kestrune::busserver {

bool IsDriveItemPath(const std::string& path, char driveLetter) {
    // Only the shapes "X:" or "X:\..." pass; "X:foo" does not.
    if (path.size() < 2 || path[1] != ':' || (path.size() > 2 && path[2] != '\\'))
        return false;
    const auto letter = paths::DriveLetterOf(path.substr(0, 2));
    if (!letter || *letter != std::toupper(static_cast<unsigned char>(driveLetter)))
        return false;
    const std::string rest = path.substr(2);
    const bool root = rest.empty() || rest == "\\";
    if (!root && paths::ValidatePath(rest) != paths::NameError::None)
        return false;
    const auto top = paths::DriveRoot(*letter, paths::LocalPathView());
    if (!top)
        return false;
    std::string current = *top;
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::size_t start = 0;
    while (start < rest.size()) {
        // Both separators split components, and empty ones, as in "a\\b", are skipped.
        std::size_t end = rest.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = rest.size();
        if (end > start) {
            current += "/" + rest.substr(start, end - start);
            if (::lstat(current.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
                return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace kestrune::busserver
