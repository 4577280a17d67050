/*
 * Maps Windows-form local paths to POSIX paths at the point of use and completes full paths. A
 * process-wide atomic view picks the drive view MapLocalPath uses when the caller names none.
 * FullPath and MapLocalPath share one split-and-rejoin: Collapse turns the text after the root
 * into components, and Join puts them back behind a root. MapLocalPath refuses dot components
 * through ValidatePath before collapsing, so for it Collapse only drops empty components.
 */
#include "platform/paths/LocalPath.h"

#include <atomic>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths/PathValidator.h"
#include "platform/win/Utf.h"
#include "platform/win/Win32Error.h"

namespace kestrune::paths {

namespace {

std::atomic<DriveView> g_view{DriveView::Engine};

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Drops a "\\?\" or "\??\" prefix in front of a drive-form path.
std::string_view StripLongPrefix(std::string_view p) {
    // Six characters are needed so that a letter and a colon follow the four-character prefix;
    // other prefixed forms, such as a UNC name, are left as they are.
    if (p.size() >= 6 && (p.substr(0, 4) == "\\\\?\\" || p.substr(0, 4) == "\\??\\") &&
        IsLetter(p[4]) && p[5] == ':')
        return p.substr(4);
    return p;
}

// Splits rest into components at the given separators and collapses "."
// and ".." (never above the root).
std::vector<std::string_view> Collapse(std::string_view rest, bool bothSeparators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The test is <= so the text after the last separator is seen too; a trailing separator gives
    // an empty component, which is skipped. Example: "/a/./b/../c" gives a and c, and a ".." with
    // nothing before it is simply dropped.
    while (start <= rest.size()) {
        std::size_t end = start;
        while (end < rest.size() && !(bothSeparators ? IsSeparator(rest[end]) : rest[end] == '/'))
            ++end;
        const std::string_view c = rest.substr(start, end - start);
        if (c == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        start = end + 1;
    }
    return parts;
}

std::string Join(std::string root, const std::vector<std::string_view>& parts, char sep,
                 bool trailing) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A separator is added only when root does not already end in one, so a root such as "C:\"
        // or "/" is not doubled.
        if (root.empty() || root.back() != sep)
            root += sep;
        root += parts[i];
    }
    // With no components nothing is appended, so "C:\" stays "C:\" even when the input ended in a
    // separator.
    if (trailing && !parts.empty())
        root += sep;
    return root;
}

std::string CurrentFolder() {
    std::string buf(PATH_MAX, '\0');
    if (!getcwd(buf.data(), buf.size()))
        return "/";
    // getcwd fills only part of the PATH_MAX buffer; the string is cut at its NUL.
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

} // namespace

void SetLocalPathView(DriveView view) {
    g_view.store(view);
}

DriveView LocalPathView() {
    return g_view.load();
}

bool IsDriveForm(std::string_view path) {
    path = StripLongPrefix(path);
    return path.size() >= 2 && IsLetter(path[0]) && path[1] == ':';
}

bool FullPath(std::string_view path, std::string& out) {
    path = StripLongPrefix(path);
    if (path.empty())
        return false;
    std::string result;
    if (IsDriveForm(path)) {
        const std::string_view rest = path.substr(2);
        const bool trailing = !rest.empty() && IsSeparator(rest.back());
        // Both separators split the rest and Join uses "\", which is how "/" becomes "\" and "X:"
        // alone becomes "X:\".
        result = Join(std::string(path.substr(0, 2)) + "\\", Collapse(rest, true), '\\', trailing);
    } else if (path.front() == '/') {
        result = Join("/", Collapse(path, false), '/', path.back() == '/');
    } else if (path.front() == '\\') {
        return false; // UNC names and rooted paths without a drive
    } else {
        const std::string abs = CurrentFolder() + "/" + std::string(path);
        result = Join("/", Collapse(abs, false), '/', path.back() == '/');
    }
    // The limit is checked on the finished result, and out is written only on success.
    if (Utf16Length(result) > kMaxFullPathUnits)
        return false;
    out = std::move(result);
    return true;
}

MappedPath MapLocalPath(std::string_view local, DriveView view) {
    local = StripLongPrefix(local);
    if (!local.empty() && local.front() == '/') {
        // Native paths pass through unchanged; only an embedded NUL is refused.
        if (local.find('\0') != std::string_view::npos)
            return {{}, ERROR_INVALID_NAME};
        return {std::string(local), 0};
    }
    if (!IsDriveForm(local))
        return {{}, ERROR_INVALID_NAME};
    const std::string_view rest = local.substr(2);
    if (!rest.empty()) {
        const NameError e = ValidatePath(rest);
        if (e != NameError::None)
            return {{}, ERROR_INVALID_NAME};
    }
    const auto root = DriveRoot(local[0], view);
    if (!root)
        return {{}, ERROR_PATH_NOT_FOUND};
    // The components are joined with "/" below the drive's root, and a trailing separator is not
    // kept.
    return {Join(*root, Collapse(rest, true), '/', false), 0};
}

MappedPath MapLocalPath(std::string_view local) {
    return MapLocalPath(local, LocalPathView());
}

std::string JoinLocalPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (joined.empty() || joined.back() != '\\')
        joined += '\\';
    joined += name;
    return joined;
}

std::uint64_t LocalFileSize(std::string_view local) {
    const MappedPath mapped = MapLocalPath(local);
    struct stat st {};
    if (!mapped || ::stat(mapped.path.c_str(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

LocalItem LocalItemAt(std::string_view local) {
    const MappedPath mapped = MapLocalPath(local);
    struct stat st {};
    if (!mapped || ::lstat(mapped.path.c_str(), &st) != 0)
        return LocalItem::None;
    // lstat does not follow a final link, so a link to a folder counts as Other.
    return S_ISDIR(st.st_mode) ? LocalItem::Folder : LocalItem::Other;
}

} // namespace kestrune::paths
