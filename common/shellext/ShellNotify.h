#pragma once
// Notifications that make the file manager redraw items after their records
// changed. Nothing is sent for a path that names no existing item.
#include <string>

namespace kestrune::shellext {

// After a property page was saved: the item alone.
void RefreshShellItem(const std::string& path);
// Updates the folder's view and redraws the item.
void NotifyShellPath(const std::string& path);
// A folder and every folder below it (parents first, in the order the search
// returns them; files below are not notified); a file alone.
void RefreshShellTree(const std::string& path);

} // namespace kestrune::shellext
