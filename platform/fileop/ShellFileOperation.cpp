/*
 * Carries out copy, move, rename and delete requests on POSIX paths with std::filesystem. The
 * UTF-16 lists are first read into UTF-8 strings, and every path is checked and trimmed in place.
 * For a delete, all sources are expanded and then removed. For the other operations, Plan pairs
 * every expanded item with a target, and the steps are then run in order through CopyItem or
 * MoveItem. Every check runs before the first change, the first failing step stops the work with
 * earlier steps left done, and file-system errors are returned as Win32 codes converted from
 * errno.
 */
#include "platform/fileop/ShellFileOperation.h"

#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

// A list longer than this is taken as one without its final NUL.
constexpr std::size_t kMaxListUnits = 1 << 20;

// Takes the error_code's value as an errno number, which holds for the std::filesystem calls used
// here.
int ErrorOf(const std::error_code& ec) {
    return static_cast<int>(Win32ErrorFromErrno(ec.value()));
}

// A null list gives an empty vector and 0. Each path ends at its own NUL, and the outer loop stops
// at the empty path formed by the list's final NUL.
int ReadList(const char16_t* list, std::vector<std::string>& out) {
    out.clear();
    if (list == nullptr)
        return 0;
    std::size_t used = 0;
    while (*list != u'\0') {
        std::size_t n = 0;
        while (list[n] != u'\0') {
            // used counts the units of all paths together, so a list with no terminator is cut off
            // after kMaxListUnits units instead of being read on.
            if (++used > kMaxListUnits)
                return static_cast<int>(ERROR_INVALID_PARAMETER);
            ++n;
        }
        const auto utf8 = Utf16ToUtf8(std::u16string_view(list, n));
        if (!utf8)
            return static_cast<int>(ERROR_INVALID_NAME);
        out.push_back(*utf8);
        // Steps past the path and its NUL; for example u"/a\0/bc\0\0" yields "/a", then "/bc",
        // then stops on the last NUL.
        list += n + 1;
    }
    return 0;
}

// Paths must be absolute and name exactly what they mean: no "." or ".."
// component, and never the root folder itself.
int CheckPath(std::string& path) {
    // Dropping trailing slashes makes "/r/dir/" expand with filename "dir" rather than an empty
    // one. "/" keeps its single slash and is refused just below, and "//" becomes "/" and is
    // refused too.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path[0] != '/' || path == "/")
        return static_cast<int>(ERROR_BAD_PATHNAME);
    // The test is on whole components, so a name such as "..x" passes.
    for (const auto& part : fs::path(path))
        if (part == "." || part == "..")
            return static_cast<int>(ERROR_BAD_PATHNAME);
    return 0;
}

bool HasWildcard(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

// symlink_status makes a link count by itself, even one whose target is gone.
bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// True only for a folder that is not a link; a link to a folder gives false, so such links are
// copied, replaced and deleted as links.
bool IsRealDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// The items a source names: itself, or the matches of a wildcard in its
// last component (files only when asked).
int Expand(const std::string& source, bool filesOnly, std::vector<fs::path>& out) {
    const fs::path p(source);
    const std::string name = p.filename().string();
    if (!HasWildcard(name)) {
        if (HasWildcard(p.parent_path().string()))
            return static_cast<int>(ERROR_INVALID_NAME);
        if (!Exists(p))
            return static_cast<int>(ERROR_FILE_NOT_FOUND);
        out.push_back(p);
        return 0;
    }
    if (HasWildcard(p.parent_path().string()))
        return static_cast<int>(ERROR_INVALID_NAME);
    std::error_code ec;
    std::vector<fs::path> found;
    // Only direct entries of the folder are matched, nothing below it. An error opening or
    // stepping the folder ends the loop and is returned after it.
    for (fs::directory_iterator it(p.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // fnmatch runs without flags, so "*" also matches names that begin with ".".
        if (fnmatch(name.c_str(), entry.c_str(), 0) != 0)
            continue;
        // A link to a folder counts as a folder here.
        std::error_code statError;
        // statError is not consulted: an entry whose target cannot be read is not taken as a
        // folder and is kept.
        if (filesOnly && fs::is_directory(fs::status(it->path(), statError)))
            continue;
        found.push_back(it->path());
    }
    if (ec)
        return ErrorOf(ec);
    if (found.empty())
        return static_cast<int>(ERROR_FILE_NOT_FOUND);
    // Sorting gives a fixed order of matches whatever order the folder lists them in.
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return 0;
}

// "name (2).ext", "name (3).ext", ... whichever is free first.
fs::path FreeName(const fs::path& target) {
    // A real folder keeps its whole name. For example, "b.txt" gives "b (2).txt" and then "b
    // (3).txt", while a folder "my.d" gives "my.d (2)".
    const bool folder = IsRealDirectory(target);
    const std::string stem = folder ? target.filename().string() : target.stem().string();
    const std::string ext = folder ? std::string() : target.extension().string();
    for (int n = 2;; ++n) {
        fs::path candidate = target.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
        if (!Exists(candidate))
            return candidate;
    }
}

bool Inside(const fs::path& item, const fs::path& folder) {
    const std::string i = item.string(), f = folder.string();
    // Requiring a '/' after the prefix keeps "/r/dir2" from counting as inside "/r/dir"; a path is
    // never inside itself.
    return i.size() > f.size() && i.compare(0, f.size(), f) == 0 && i[f.size()] == '/';
}

int DeleteItem(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec); // removes links themselves, never what they point to
    return ec ? ErrorOf(ec) : 0;
}

// Copies a file, link or folder tree; existing files are replaced and
// existing folders receive the copied contents.
int CopyItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(from, ec);
    if (ec)
        return ErrorOf(ec);
    // A link is copied as a link, and whatever was at the target is removed first.
    if (fs::is_symlink(st)) {
        if (Exists(to))
            fs::remove(to, ec);
        if (!ec)
            fs::copy_symlink(from, to, ec);
        return ec ? ErrorOf(ec) : 0;
    }
    // A file replaces an existing file or link, but never a real folder.
    if (!fs::is_directory(st)) {
        if (IsRealDirectory(to))
            return static_cast<int>(ERROR_ALREADY_EXISTS);
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        return ec ? ErrorOf(ec) : 0;
    }
    // An existing real folder is reused; create_directory reports no error for it, and from's
    // attributes are applied only when a folder is made.
    if (Exists(to) && !IsRealDirectory(to))
        return static_cast<int>(ERROR_ALREADY_EXISTS);
    fs::create_directory(to, from, ec);
    if (ec)
        return ErrorOf(ec);
    // The first failing child stops the copy, and the part already copied stays.
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        if (const int e = CopyItem(it->path(), to / it->path().filename()))
            return e;
    }
    return ec ? ErrorOf(ec) : 0;
}

int MoveItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Done as a copy followed by a delete, since rename cannot merge two folders.
    if (IsRealDirectory(from) && IsRealDirectory(to)) {
        // Into an existing folder: its contents are merged.
        if (const int e = CopyItem(from, to))
            return e;
        return DeleteItem(from);
    }
    // A file onto a folder, or a folder onto a file, is refused; any other existing target is
    // replaced by the rename.
    if (Exists(to) && IsRealDirectory(from) != IsRealDirectory(to))
        return static_cast<int>(ERROR_ALREADY_EXISTS);
    fs::rename(from, to, ec);
    // rename cannot cross file systems, so in that case the item is copied and then the source is
    // deleted.
    if (ec == std::errc::cross_device_link) {
        if (const int e = CopyItem(from, to))
            return e;
        return DeleteItem(from);
    }
    return ec ? ErrorOf(ec) : 0;
}

// One planned copy or move. to is the target before any free name is chosen.
struct Step {
    fs::path from;
    fs::path to;
    bool freeName; // take a free name when the target exists by then
};

// Pairs every source with its target and checks them all before anything
// is changed.
int Plan(UINT func, FILEOP_FLAGS flags, const std::vector<std::string>& sources,
         const std::vector<std::string>& destinations, std::vector<Step>& steps) {
    const bool multi = (flags & FOF_MULTIDESTFILES) != 0;
    if (destinations.empty() || (multi && destinations.size() != sources.size()) ||
        (!multi && destinations.size() != 1))
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    // Every source is expanded before any step is made, so a missing one fails while nothing is
    // yet planned.
    std::vector<std::vector<fs::path>> expanded(sources.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (const int e = Expand(sources[i], (flags & FOF_FILESONLY) != 0, expanded[i]))
            return e;
        total += expanded[i].size();
    }
    if (func == FO_RENAME && total != sources.size())
        return static_cast<int>(ERROR_INVALID_PARAMETER); // a rename takes no wildcard
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const fs::path dest = destinations[multi ? i : 0];
        for (const fs::path& from : expanded[i]) {
            fs::path to = dest;
            // A rename always uses the destination as given. Example: copying a.txt and dir to a
            // new /r/out gives total 2, so the targets are /r/out/a.txt and /r/out/dir, while one
            // file copied to /r/copy.txt keeps that name.
            if (func != FO_RENAME && (IsRealDirectory(dest) || (!multi && total > 1)))
                to = dest / from.filename();
            // Only recorded here; whether a free name is needed is judged when the step runs,
            // because an earlier step may have made the target by then.
            const bool freeName = (flags & FOF_RENAMEONCOLLISION) != 0;
            // Without free names, an item onto itself is refused, and so is a rename onto any
            // existing name; a copy or move otherwise replaces the target.
            if (!freeName && (to == from || (func == FO_RENAME && Exists(to))))
                return static_cast<int>(ERROR_ALREADY_EXISTS);
            // Example: copying /r/dir to the folder /r/dir/sub targets /r/dir/sub/dir, which lies
            // inside /r/dir, so it is refused.
            if (Inside(to, from))
                return static_cast<int>(ERROR_INVALID_PARAMETER);
            steps.push_back(Step{from, to, freeName});
        }
    }
    return 0;
}

} // namespace

int SHFileOperationW(SHFILEOPSTRUCTW* op) {
    if (op == nullptr)
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    // Cleared before any check, so it is FALSE on every return except the null-pointer one;
    // nothing below sets it again.
    op->fAnyOperationsAborted = FALSE;
    if (op->wFunc < FO_MOVE || op->wFunc > FO_RENAME)
        return static_cast<int>(ERROR_INVALID_PARAMETER);

    std::vector<std::string> sources, destinations;
    if (const int e = ReadList(op->pFrom, sources))
        return e;
    if (sources.empty())
        return static_cast<int>(ERROR_INVALID_PARAMETER);
    // pTo is read only for operations other than delete.
    if (op->wFunc != FO_DELETE)
        if (const int e = ReadList(op->pTo, destinations))
            return e;
    // CheckPath trims each string in place, and Expand relies on the trimmed form.
    for (std::string& s : sources)
        if (const int e = CheckPath(s))
            return e;
    for (std::string& d : destinations)
        if (const int e = CheckPath(d))
            return e;

    if (op->wFunc == FO_DELETE) {
        if (op->fFlags & FOF_ALLOWUNDO)
            return static_cast<int>(ERROR_NOT_SUPPORTED);
        // All sources are expanded before the first removal, so a missing one leaves everything in
        // place; a removal that fails stops at that item.
        std::vector<fs::path> items;
        for (const std::string& s : sources)
            if (const int e = Expand(s, (op->fFlags & FOF_FILESONLY) != 0, items))
                return e;
        for (const fs::path& item : items)
            if (const int e = DeleteItem(item))
                return e;
        return 0;
    }

    std::vector<Step> steps;
    if (const int e = Plan(op->wFunc, op->fFlags, sources, destinations, steps))
        return e;
    for (const Step& step : steps) {
        std::error_code ec;
        // Parent folders are made as needed, for example /r/out for /r/out/a.txt, even when the
        // step itself then fails.
        fs::create_directories(step.to.parent_path(), ec);
        if (ec)
            return ErrorOf(ec);
        // Judged per step, so two sources named a.txt copied into one folder become a.txt and a
        // (2).txt.
        const fs::path to = step.freeName && Exists(step.to) ? FreeName(step.to) : step.to;
        const int e = op->wFunc == FO_COPY ? CopyItem(step.from, to) : MoveItem(step.from, to);
        if (e != 0)
            return e;
    }
    return 0;
}

} // namespace kestrune
