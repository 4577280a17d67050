#pragma once
// The find-file functions over local paths (Windows form or native). A
// search is a snapshot of the matching entries of one folder taken when it
// is opened; entries that vanish while it is taken are left out.
//
// Patterns follow the Windows rules: "*" matches any run of characters and
// "?" one character, matching ignores case, "*.*" matches every name (also
// names without a dot), a pattern ending in ".*" also matches the name
// without that ending and one ending in "." also matches names without a
// dot. A pattern without wildcards names one entry exactly. "." and ".."
// come first, except at the root of a drive letter, which has neither.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/FileAttributes.h"
#include "platform/win/FileTime.h"
#include "platform/win/WinTypes.h"

namespace kestrune::paths {

struct WIN32_FIND_DATA {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;   // 0 where the file system keeps no creation time
    FILETIME ftLastAccessTime; // UTC
    FILETIME ftLastWriteTime;  // UTC
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    std::string cFileName;
};

class FindSearch;

// Opens a search and stores the first entry in data. On failure returns
// null with the last error set: ERROR_FILE_NOT_FOUND when nothing matches,
// ERROR_PATH_NOT_FOUND when the folder (or its drive letter) does not exist,
// ERROR_ACCESS_DENIED when it cannot be read, ERROR_INVALID_NAME for a path
// with no usable form.
FindSearch* FindFirstFile(std::string_view name, WIN32_FIND_DATA* data);

// The same for the one entry path names, taken literally: "*" and "?" in
// its last component are the characters they are, and the name must match
// exactly, letter case included. The existence test of a local path.
FindSearch* FindExactFile(std::string_view path, WIN32_FIND_DATA* data);

// Stores the next entry; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFile(FindSearch* search, WIN32_FIND_DATA* data);

// Ends a search; FALSE with ERROR_INVALID_HANDLE for null.
BOOL FindClose(FindSearch* search);

// The names of the entries of a local folder (without "." and ".."), read
// without the details a search gathers for each entry. False when the
// folder cannot be read.
bool ReadFolderNames(std::string_view folder, std::vector<std::string>* names);

// The names of the entries of a local folder that are the same as name
// ignoring case (SameNameIgnoringCase; name itself among them when it is
// there), sorted. Answered from a live index of the folder (FolderIndex.h),
// so that asking about one folder again and again costs what changed in it,
// not a read of it each time. False when the folder cannot be read.
bool FindNamesIgnoringCase(std::string_view folder, std::string_view name,
                           std::vector<std::string>* names);

// Calls visit for every entry of the folder at the native path folder
// (without "." and ".."), in the order the folder gives them, each with its
// details as a search gathers them, read just before the call. folderFd is
// the open folder: what the caller reads of the entry by name relative to it
// finds the entry fresh in the kernel's caches. Entries that vanish meanwhile
// are left out. False when the folder cannot be read.
bool VisitFolderEntries(
    const std::string& folder,
    const std::function<void(int folderFd, const WIN32_FIND_DATA& entry)>& visit);

// Which file an entry is and how it is now: its device and inode number and
// its change time, which every change of its content, times, mode or
// extended attributes moves.
struct EntryIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changeSeconds = 0;
    std::uint32_t changeNanoseconds = 0;
};

// VisitFolderEntries, each entry with its identity from the same look-up.
bool VisitFolderEntriesWithIdentity(
    const std::string& folder, const std::function<void(int folderFd, const WIN32_FIND_DATA& entry,
                                                        const EntryIdentity& identity)>& visit);

// True when the two names differ in letter case at most, by the folding
// the patterns use.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The name folded as SameNameIgnoringCase folds it: two names are the same
// ignoring case exactly when their folded forms are equal (a key for many
// comparisons).
std::u32string FoldedName(std::string_view name);

// True when name matches pattern by the rules above.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

} // namespace kestrune::paths
