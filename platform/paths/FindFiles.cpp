/*
 * Implements the find-file calls over local paths by mapping the folder part of a Windows-form or
 * native path with MapLocalPath, opening it, and then either running statx on one literal name or
 * reading every entry and keeping those the pattern matches. Each match becomes a WIN32_FIND_DATA
 * through one statx, and the whole list is taken at open time into a heap FindSearch that
 * FindNextFile walks by index and FindClose deletes. Comparisons that ignore case fold names to
 * upper-cased code points through a fixed C.UTF-8 locale, and the same folding keys the
 * process-wide FolderIndex behind FindNamesIgnoringCase. The visit functions hand each entry,
 * together with the still-open folder descriptor, to a callback.
 */
#include "platform/paths/FindFiles.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wctype.h>

#include "platform/paths/FolderIndex.h"
#include "platform/paths/LocalPath.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

namespace kestrune::paths {

// Snapshot of one search: entries holds every match in the order gathered, and next is the index
// of the entry FindNextFile gives next; OpenSearch hands out entry 0 itself and sets next to 1.
class FindSearch {
public:
    std::vector<WIN32_FIND_DATA> entries;
    std::size_t next = 0;
};

namespace {

// Case folding for every script, independent of the process locale.
locale_t FoldLocale() {
    // Made once and shared by every call; when the locale cannot be made loc is null, and Fold
    // then leaves non-ASCII code points as they are.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

// ASCII is upper-cased directly, so 'a' to 'z' fold without the locale; every other code point
// goes through towupper_l.
char32_t Fold(char32_t c) {
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    const locale_t loc = FoldLocale();
    return loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}

std::u32string FoldedCodePoints(std::string_view s) {
    // The name passes through UTF-16 first; surrogate pairs are joined back below so that each
    // code point is folded once.
    const std::u16string u = Utf8ToUtf16Lossy(s);
    std::u32string out;
    out.reserve(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        // A high surrogate followed by a low one is one code point: 0xD83D 0xDE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is folded by itself.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        }
        out += Fold(c);
    }
    return out;
}

// "*" and "?" glob over folded code points, backtracking to the last star.
bool Glob(const std::u32string& p, const std::u32string& n) {
    // star is the position of the last '*' seen and mark is the name position it was tried from;
    // on a mismatch the star takes one more character and matching resumes just after the star.
    std::size_t pi = 0, ni = 0, star = std::u32string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::u32string::npos) {
            // Example: "a*c" against "abxc": after 'a' the star is recorded, 'c' fails at 'b' and
            // then at 'x', mark moving on each time, and finally 'c' matches the last character.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest, so "ab*" matches "ab".
    while (pi < p.size() && p[pi] == U'*')
        ++pi;
    return pi == p.size();
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?") != std::string_view::npos;
}

FILETIME ToFileTime(std::int64_t sec, std::uint32_t nsec) {
    const FILETIME base = UnixSecondsToFileTime(sec);
    const std::uint64_t ticks = FileTimeToTicks(base);
    // Adds the sub-second part in 100 ns ticks (nsec 250 adds 2); when the whole seconds give zero
    // ticks, the base is returned unchanged.
    return ticks == 0 ? base : TicksToFileTime(ticks + nsec / 100);
}

// Fills data (and identity, when given) from a statx of name in the
// folder; false when it vanished.
bool StatEntry(int dirfd, const char* name, WIN32_FIND_DATA& data, int& err,
               EntryIdentity* identity = nullptr) {
    struct statx st {};
    // AT_SYMLINK_NOFOLLOW describes a link itself, which then shows as a reparse point; err keeps
    // errno for the caller's error mapping.
    if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        err = errno;
        return false;
    }
    if (identity != nullptr) {
        // Major number in the high 32 bits and minor in the low 32, so the pair becomes one
        // comparable value.
        identity->device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
        identity->inode = st.stx_ino;
        identity->changeSeconds = st.stx_ctime.tv_sec;
        identity->changeNanoseconds = st.stx_ctime.tv_nsec;
    }
    DWORD attr = 0;
    if (S_ISDIR(st.stx_mode))
        attr |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(st.stx_mode))
        attr |= FILE_ATTRIBUTE_ARCHIVE;
    else if (S_ISLNK(st.stx_mode))
        attr |= FILE_ATTRIBUTE_REPARSE_POINT;
    // Read-only follows only the owner's write bit; an entry with no attribute at all, such as a
    // writable FIFO, gets FILE_ATTRIBUTE_NORMAL.
    if (!(st.stx_mode & S_IWUSR))
        attr |= FILE_ATTRIBUTE_READONLY;
    data.dwFileAttributes = attr ? attr : FILE_ATTRIBUTE_NORMAL;
    data.ftLastWriteTime = ToFileTime(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    data.ftLastAccessTime = ToFileTime(st.stx_atime.tv_sec, st.stx_atime.tv_nsec);
    // Creation time stays zero when statx returned no birth time.
    data.ftCreationTime = (st.stx_mask & STATX_BTIME)
                              ? ToFileTime(st.stx_btime.tv_sec, st.stx_btime.tv_nsec)
                              : FILETIME{};
    // Only regular files report a size; folders and links show 0.
    const std::uint64_t size = S_ISREG(st.stx_mode) ? st.stx_size : 0;
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    data.cFileName = name;
    return true;
}

// A missing folder or path part becomes ERROR_PATH_NOT_FOUND, as the header states; other errors
// go through the general errno mapping.
DWORD FolderError(int err) {
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return Win32ErrorFromErrno(err);
    }
}

FindSearch* Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

} // namespace

// The two catch-all patterns skip folding. Otherwise the name is folded once and tried against the
// whole pattern, then against the pattern with its ".*" or "." ending cut off.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
    if (pattern == "*" || pattern == "*.*")
        return true;
    const std::u32string n = FoldedCodePoints(name);
    if (Glob(FoldedCodePoints(pattern), n))
        return true;
    // Example: "report.*" also matches "report", by trying the pattern "report".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return Glob(FoldedCodePoints(pattern.substr(0, pattern.size() - 2)), n);
    // "readme." matches "README" but not "readme.txt", since the shortened pattern is tried only
    // for names without a dot.
    if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string_view::npos)
        return Glob(FoldedCodePoints(pattern.substr(0, pattern.size() - 1)), n);
    return false;
}

namespace {

// Opens a search; literal takes the last component as a name, with "*" and
// "?" as the characters they are.
FindSearch* OpenSearch(std::string_view name, WIN32_FIND_DATA* data, bool literal) {
    if (!data)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string full;
    if (!FullPath(name, full))
        return Fail(ERROR_INVALID_NAME);
    // A drive-form path splits at its last backslash and a native one at its last slash; the
    // folder part keeps its separator, so "C:\" stays three characters.
    const bool drive = IsDriveForm(full);
    const std::size_t cut = full.find_last_of(drive ? "\\" : "/");
    const std::string pattern = full.substr(cut + 1);
    const std::string folder = full.substr(0, cut + 1);
    if (pattern.empty())
        return Fail(ERROR_FILE_NOT_FOUND); // a trailing separator names no entry
    const MappedPath mapped = MapLocalPath(folder);
    if (!mapped)
        return Fail(mapped.error);
    // True when the folder is exactly "X:\", whose listing gets neither "." nor "..".
    const bool driveRoot = drive && folder.size() == 3;

    // The descriptor is closed on every path below: explicitly in the literal case and on failure,
    // and by closedir once fdopendir owns it.
    const int dirfd = open(mapped.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return Fail(FolderError(errno));
    auto search = std::make_unique<FindSearch>();

    // Without wildcards one statx decides, using the name exactly as given, so letter case is not
    // ignored here.
    if (literal || !HasWildcard(pattern)) {
        WIN32_FIND_DATA entry;
        int err = 0;
        const bool found = StatEntry(dirfd, pattern.c_str(), entry, err);
        close(dirfd);
        if (!found)
            return Fail(err == ENOENT ? ERROR_FILE_NOT_FOUND : FolderError(err));
        search->entries.push_back(std::move(entry));
    } else {
        DIR* dir = fdopendir(dirfd);
        if (!dir) {
            const int err = errno;
            close(dirfd);
            return Fail(FolderError(err));
        }
        // Dots are kept apart so they can be put first, "." before "..", whatever order readdir
        // gave them in.
        std::vector<WIN32_FIND_DATA> dots;
        while (const dirent* d = readdir(dir)) {
            const std::string_view n = d->d_name;
            const bool isDots = n == "." || n == "..";
            if ((isDots && driveRoot) || !MatchesWildcard(pattern, n))
                continue;
            WIN32_FIND_DATA entry;
            int err = 0;
            if (!StatEntry(dirfd, d->d_name, entry, err))
                continue; // gone since the folder was read
            (isDots ? dots : search->entries).push_back(std::move(entry));
        }
        closedir(dir);
        if (dots.size() == 2 && dots[0].cFileName == "..")
            std::swap(dots[0], dots[1]);
        search->entries.insert(search->entries.begin(), dots.begin(), dots.end());
    }
    // A pattern that matched nothing, or matches that all vanished, gives ERROR_FILE_NOT_FOUND;
    // the unique_ptr frees the search.
    if (search->entries.empty())
        return Fail(ERROR_FILE_NOT_FOUND);
    *data = search->entries[0];
    search->next = 1;
    // From here the caller owns the search and ends it with FindClose.
    return search.release();
}

} // namespace

bool ReadFolderNames(std::string_view folder, std::vector<std::string>* names) {
    const MappedPath mapped = MapLocalPath(folder);
    // Names are appended to whatever names already holds; a null names or an unmappable folder
    // gives false.
    if (!mapped || names == nullptr)
        return false;
    DIR* dir = opendir(mapped.path.c_str());
    if (!dir)
        return false;
    while (const dirent* d = readdir(dir)) {
        const std::string_view n = d->d_name;
        if (n != "." && n != "..")
            names->emplace_back(n);
    }
    closedir(dir);
    return true;
}

bool FindNamesIgnoringCase(std::string_view folder, std::string_view name,
                           std::vector<std::string>* names) {
    const MappedPath mapped = MapLocalPath(folder);
    if (!mapped || names == nullptr)
        return false;
    // Kept for the whole process (never destroyed under a late caller).
    static auto* index = new FolderIndex(+[](std::string_view n) {
        // Names are keyed by the raw bytes of their folded code points, so two names share a key
        // exactly when SameNameIgnoringCase holds for them.
        const std::u32string folded = FoldedCodePoints(n);
        return std::string(reinterpret_cast<const char*>(folded.data()),
                           folded.size() * sizeof(char32_t));
    });
    // The index works on the mapped native path; when it cannot hold the folder, the names are
    // read and filtered directly, which gives the same sorted result.
    if (auto like = index->NamesLike(mapped.path, name)) {
        *names = std::move(*like);
        return true;
    }
    std::vector<std::string> all;
    if (!ReadFolderNames(folder, &all))
        return false;
    names->clear();
    for (std::string& n : all)
        if (SameNameIgnoringCase(n, name))
            names->push_back(std::move(n));
    std::sort(names->begin(), names->end());
    return true;
}

bool VisitFolderEntries(
    const std::string& folder,
    const std::function<void(int folderFd, const WIN32_FIND_DATA& entry)>& visit) {
    // Drops the identity so that the plain visitor shares the one reading loop.
    return VisitFolderEntriesWithIdentity(
        folder, [&visit](int folderFd, const WIN32_FIND_DATA& entry, const EntryIdentity&) {
            visit(folderFd, entry);
        });
}

bool VisitFolderEntriesWithIdentity(
    const std::string& folder, const std::function<void(int folderFd, const WIN32_FIND_DATA& entry,
                                                        const EntryIdentity& identity)>& visit) {
    // folder is opened as given, without MapLocalPath.
    const int dirfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return false;
    DIR* dir = fdopendir(dirfd);
    if (!dir) {
        close(dirfd);
        return false;
    }
    // entry and identity are reused for every entry, so visit sees them valid only during its
    // call; entries whose statx fails are skipped.
    WIN32_FIND_DATA entry;
    EntryIdentity identity;
    while (const dirent* d = readdir(dir)) {
        const std::string_view n = d->d_name;
        if (n == "." || n == "..")
            continue;
        int err = 0;
        if (StatEntry(dirfd, d->d_name, entry, err, &identity))
            visit(dirfd, entry, identity);
    }
    closedir(dir);
    return true;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return FoldedCodePoints(a) == FoldedCodePoints(b);
}

std::u32string FoldedName(std::string_view name) {
    return FoldedCodePoints(name);
}

FindSearch* FindFirstFile(std::string_view name, WIN32_FIND_DATA* data) {
    return OpenSearch(name, data, false);
}

FindSearch* FindExactFile(std::string_view path, WIN32_FIND_DATA* data) {
    return OpenSearch(path, data, true);
}

// Each call copies one stored entry and advances next; the folder is not read again after the
// search was opened.
BOOL FindNextFile(FindSearch* search, WIN32_FIND_DATA* data) {
    if (!search || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->entries[search->next++];
    return TRUE;
}

BOOL FindClose(FindSearch* search) {
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Frees the snapshot; the pointer must not be used after this.
    delete search;
    return TRUE;
}

} // namespace kestrune::paths
