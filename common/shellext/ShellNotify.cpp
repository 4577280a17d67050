/*
 * Sends the shell change notifications that make the file manager redraw items by local path;
 * RefreshShellTree walks folders recursively and calls NotifyShellPath on each one.
 */
#include "common/shellext/ShellNotify.h"

#include "common/shellext/SyncRecordIo.h"
#include "platform/paths/FindFiles.h"
#include "platform/shell/ShellServices.h"

namespace kestrune::shellext {

using namespace kestrune::shell;

void RefreshShellItem(const std::string& path) {
    if (PathExists(path))
        ShellServices().ChangeNotify(SHCNE_NETUNSHARE, SHCNF_IDLIST, path);
}

void NotifyShellPath(const std::string& path) {
    if (!PathExists(path))
        return;
    // SHCNF_FLUSH makes this call wait until the folder update is handled, so it comes before the
    // redraw event below.
    ShellServices().ChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, path);
    ShellServices().ChangeNotify(SHCNE_NETSHARE, SHCNF_IDLIST, path);
}

void RefreshShellTree(const std::string& path) {
    if (!PathIsDirectory(path)) {
        NotifyShellPath(path);
        return;
    }
    NotifyShellPath(path);
    paths::WIN32_FIND_DATA data;
    // A folder that cannot be searched has already had its own notification; the walk simply stops
    // at it.
    paths::FindSearch* search = paths::FindFirstFile(path + "\\*.*", &data);
    if (!search)
        return;
    // The search does not follow symbolic links: a linked folder is no
    // folder here, so the walk cannot loop.
    do {
        // Skipping . and .. keeps the recursion from re-entering the folder itself or climbing to
        // its parent.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.cFileName != "." &&
            data.cFileName != "..")
            RefreshShellTree(path + "\\" + data.cFileName);
    } while (paths::FindNextFile(search, &data));
    paths::FindClose(search);
}

} // namespace kestrune::shellext
