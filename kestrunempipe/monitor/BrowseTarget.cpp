/*
 * Turns a Sync Monitor cell value into something to show or open: FileNameItemText keeps what
 * follows the last "\", "/" or ":" (K:\Mail\Inbox gives Inbox), and BrowseTarget returns the
 * mapped path only after stat confirms the entry exists with the wanted kind.
 */
#include "kestrunempipe/monitor/BrowseTarget.h"

#include "platform/paths/LocalPath.h"

#include <sys/stat.h>

namespace kestrune::mpipe {

std::string FileNameItemText(const std::string& value) {
    const auto cut = value.find_last_of("\\/:");
    return cut == std::string::npos ? value : value.substr(cut + 1);
}

std::optional<std::string> BrowseTarget(const std::string& value, BrowseKind kind) {
    if (value.empty())
        return std::nullopt;
    const paths::MappedPath mapped = paths::MapLocalPath(value);
    if (!mapped)
        return std::nullopt;
    struct stat st {};
    if (stat(mapped.path.c_str(), &st) != 0)
        return std::nullopt;
    // stat follows symbolic links, so a link counts by the kind of entry it points to.
    const bool fits = kind == BrowseKind::Folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!fits)
        return std::nullopt;
    return mapped.path;
}

} // namespace kestrune::mpipe
