#pragma once
// Local paths keep their Windows form inside the programs ("X:\My Phone\C:\a.jpg",
// "X:" being a drive letter of the table in DosDevices.h) and become POSIX
// paths only here, at the last moment. Native POSIX paths ("/home/u/a.img")
// are accepted too and pass unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/paths/DosDevices.h"
#include "platform/win/WinTypes.h"

namespace kestrune::paths {

// Length limit of a full path, in UTF-16 units (a buffer of MAX_PATH with
// its terminating NUL).
constexpr std::size_t kMaxFullPathUnits = MAX_PATH - 1;

// The view a process uses when it names no view: Engine unless changed.
// kestrune reads and writes its drive through the engine view; programs
// whose writes must pass the filter (the mail feed, the shell extensions)
// choose the user view at start-up.
void SetLocalPathView(DriveView view);
DriveView LocalPathView();

// True for "X:" followed by nothing, a separator or a relative rest, also
// behind a "\\?\" or "\??\" prefix.
bool IsDriveForm(std::string_view path);

// The full form of a path, as _wfullpath makes it: "." dropped, ".."
// removed together with the component before it (never above the root),
// "/" in a Windows-form path turned into "\", a relative path put below the
// current folder, a trailing separator kept. "X:" alone is "X:\". Returns
// false when the path has no form that can be completed (empty, a UNC name,
// a rooted path without drive) or when the result is longer than
// kMaxFullPathUnits.
bool FullPath(std::string_view path, std::string& out);

struct MappedPath {
    std::string path; // the POSIX path when error is 0
    DWORD error = 0;  // ERROR_PATH_NOT_FOUND: letter not defined; ERROR_INVALID_NAME: bad form
    explicit operator bool() const { return error == 0; }
};

// The POSIX path of a Windows-form local path in the given view. A path
// component "." or "..", or any other component the name validator refuses,
// is an error, so a mapped path never leaves its drive. Native POSIX paths
// are returned unchanged; other forms are ERROR_INVALID_NAME.
MappedPath MapLocalPath(std::string_view local, DriveView view);
MappedPath MapLocalPath(std::string_view local);

// folder + "\" + name, without doubling a separator folder ends in.
std::string JoinLocalPath(std::string_view folder, std::string_view name);

// The size of the file a local path names, in the process's view; 0 when
// the path does not map or the file cannot be read.
std::uint64_t LocalFileSize(std::string_view local);

// What a local path names in the process's view, a link at its end not
// followed: nothing (also when the path does not map), a folder, or any
// other item (a file, a link). One look at the item, not a search of its
// folder.
enum class LocalItem { None, Folder, Other };
LocalItem LocalItemAt(std::string_view local);

} // namespace kestrune::paths
