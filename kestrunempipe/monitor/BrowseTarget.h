#pragma once
// The file-name cells of the Sync Monitor (the service's folder and the
// services log): what such a cell shows, and what may be opened when the user
// browses it. A folder value comes from the feed-account keys, so only an
// existing folder on its drive is opened, and a file value only when it is
// an existing plain file: the desktop's opener would also start programs.
#include <optional>
#include <string>

namespace kestrune::mpipe {

// What follows the last "\", "/" or ":" of the value (all of it when there
// is none).
std::string FileNameItemText(const std::string& value);

enum class BrowseKind { Folder, File };

// The POSIX path to open for a browsed value: a local path (K:\Mail\Inbox,
// mapped through the process's drive view) or a POSIX path. nullopt when the
// value does not map, or is not an existing folder (Folder) or an existing
// plain file (File).
std::optional<std::string> BrowseTarget(const std::string& value, BrowseKind kind);

} // namespace kestrune::mpipe
