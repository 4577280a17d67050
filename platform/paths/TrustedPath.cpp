/*
 * Decides whether a path can be changed only by trusted owners by walking it from "/" one part at
 * a time with lstat, resolving it as the kernel would. Checker keeps the parts still to walk and
 * the resolved parts done. A symbolic link is replaced by its target's parts followed by the rest
 * of the path, and the walk starts again from "/" when the target is absolute. Each existing part
 * must belong to a listed owner and be closed to group and other writes, where a sticky bit
 * excuses a folder. The first missing part is judged by the folder it would be made in, and the
 * text of the first failure goes to problem.
 */
#include "platform/paths/TrustedPath.h"

#include "platform/paths/Locations.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::paths {

namespace {

// Symbolic links followed on one path at most, as the kernel does.
constexpr int kMaxLinks = 40;

// Only the permission bits, setuid, setgid and sticky included, are printed as four octal digits:
// mode 0100666 gives "0666" and a sticky folder's 041777 gives "1777".
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The parts of a path, without empty ones and ".".
std::vector<std::string> Parts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    // "<=" lets the text after the last slash be taken as a part. For "/a//./b/" the pieces are
    // "", "a", "", ".", "b", "" and the result is {"a","b"}. ".." is kept for Check to handle.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        at = slash + 1;
    }
    return parts;
}

// Joins the first count parts under "/"; zero parts give "/". For {"a","b"} with count 1 the
// result is "/a".
std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += "/" + parts[i];
    return path.empty() ? std::string("/") : path;
}

// One Checker serves one Check call. It keeps references to the owner list and the problem text,
// so both must outlive it.
class Checker {
public:
    Checker(const std::vector<uid_t>& owners, std::string* problem)
        : owners_(owners), problem_(problem) {}

    bool Check(const std::string& path) {
        // Only absolute paths are walked, because "/" is the one starting folder this class
        // checks.
        if (path.empty() || path[0] != '/')
            return Fail(path + " is no absolute path");
        std::vector<std::string> todo = Parts(path);
        std::vector<std::string> done; // the parts checked so far, links resolved
        struct stat st {};
        // "/" is checked as a folder before any part, so each later part hangs below a checked
        // folder.
        if (::lstat("/", &st) != 0)
            return Fail("/ cannot be checked");
        if (!Owned("/", st) || !Closed("/", st, true))
            return false;
        bool folderOpenToOthers = false; // the last folder lets others add entries
        std::size_t next = 0;
        while (next < todo.size()) {
            const std::string& part = todo[next];
            // At "/" the ".." stays at "/", as the kernel does. The parent is stat'ed again only
            // to learn whether others may add to it.
            if (part == "..") {
                if (!done.empty())
                    done.pop_back();
                ++next;
                // That folder was checked on the way down; whether others
                // may add to it still matters for what follows.
                const std::string back = Join(done, done.size());
                if (::lstat(back.c_str(), &st) != 0)
                    return Fail(back + " cannot be checked");
                folderOpenToOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
                continue;
            }
            done.push_back(part);
            const std::string current = Join(done, done.size());
            if (::lstat(current.c_str(), &st) != 0) {
                // ENOENT or ENOTDIR mean the part is not there. Any other error, such as EACCES,
                // fails the check.
                if (errno != ENOENT && errno != ENOTDIR)
                    return Fail(current + " cannot be checked");
                // Not there: whoever may make it in its folder decides.
                if (folderOpenToOthers)
                    return Fail(Join(done, done.size() - 1) +
                                " lets others make what the path names");
                // Nothing below a missing part can exist, so the rest of the path is not walked.
                return true;
            }
            if (!Owned(current, st))
                return false;
            // A link's owner is checked but not its mode, because a link's own permission bits do
            // not control who may change it.
            if (S_ISLNK(st.st_mode)) {
                // links_ counts every link in the whole walk, so the 41st link fails even when it
                // is spread over several targets.
                if (++links_ > kMaxLinks)
                    return Fail(path + " has too many symbolic links");
                std::string target(PATH_MAX, '\0');
                const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
                if (n < 0)
                    return Fail(current + " cannot be read");
                // readlink does not add a terminator, so the string is cut to the n bytes it
                // returned.
                target.resize(static_cast<std::size_t>(n));
                // The link's own name is dropped, so a relative target resolves inside the folder
                // holding the link.
                done.pop_back();
                std::vector<std::string> rest(todo.begin() + static_cast<long>(next) + 1,
                                              todo.end());
                std::vector<std::string> link = Parts(target);
                if (!target.empty() && target[0] == '/') {
                    done.clear();
                    folderOpenToOthers = false;
                }
                link.insert(link.end(), rest.begin(), rest.end());
                todo = std::move(link);
                next = 0;
                continue;
            }
            const bool last = next + 1 == todo.size();
            // A file before the last part means the path runs through a file and names nothing.
            if (!S_ISDIR(st.st_mode) && !last)
                return true; // the path goes on through a file: nothing there
            // The folder flag is true only for folders, so a sticky bit on a file never excuses
            // group or other write.
            if (!Closed(current, st, S_ISDIR(st.st_mode)))
                return false;
            folderOpenToOthers = S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
            ++next;
        }
        return true;
    }

private:
    // Records the text and always returns false, so callers can write "return Fail(...)".
    bool Fail(const std::string& what) {
        if (problem_)
            *problem_ = what;
        return false;
    }

    bool Owned(const std::string& path, const struct stat& st) {
        if (std::find(owners_.begin(), owners_.end(), st.st_uid) != owners_.end())
            return true;
        return Fail(path + " belongs to user " + std::to_string(st.st_uid));
    }

    // Whether no one but the owner may change it: for a folder that others
    // may write, the sticky bit keeps what is there its owners'.
    bool Closed(const std::string& path, const struct stat& st, bool folder) {
        const mode_t open = st.st_mode & (S_IWGRP | S_IWOTH);
        // A folder such as /tmp with mode 1777 passes. A file with mode 0666 fails as "its group
        // and by others (mode 0666)".
        if (open == 0 || (folder && (st.st_mode & S_ISVTX) != 0))
            return true;
        const char* who = open == (S_IWGRP | S_IWOTH) ? "its group and by others"
                          : open == S_IWGRP           ? "its group"
                                                      : "others";
        return Fail(path + " can be written by " + who + " (mode " + ModeText(st.st_mode) + ")");
    }

    const std::vector<uid_t>& owners_;
    std::string* problem_;
    // Counted across the whole Check call and never reset per link.
    int links_ = 0;
};

} // namespace

std::vector<uid_t> TrustedOwners() {
    // Root is always trusted.
    std::vector<uid_t> owners{0};
    const char* root = std::getenv("KESTRUNE_ROOT");
    // The running user is added only when KESTRUNE_ROOT is set to a non-empty value or
    // MachineDirNamed() is true. The user must also not be root, so 0 is never listed twice.
    if (((root != nullptr && *root != '\0') || MachineDirNamed()) && ::getuid() != 0)
        owners.push_back(::getuid());
    return owners;
}

bool IsTrustedPath(const std::string& path, std::string* problem) {
    // The owners are worked out afresh on each call, so a change to KESTRUNE_ROOT takes effect on
    // the next check.
    return IsTrustedPath(path, TrustedOwners(), problem);
}

bool IsTrustedPath(const std::string& path, const std::vector<uid_t>& owners,
                   std::string* problem) {
    if (problem)
        problem->clear();
    return Checker(owners, problem).Check(path);
}

void SayOnce(const std::string& text) {
    static std::mutex mutex;
    // The set is allocated and never destroyed, so a call made while the process exits still finds
    // it.
    static std::set<std::string>* said = new std::set<std::string>;
    {
        std::lock_guard lock(mutex);
        // insert reports false for a text already said, so repeats print nothing. The lock covers
        // only the set, not the printing.
        if (!said->insert(text).second)
            return;
    }
    // program_invocation_short_name is the glibc variable that holds the program's name without
    // its folder.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    std::fflush(stderr);
}

} // namespace kestrune::paths
