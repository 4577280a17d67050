/*
 * Answers questions about this process's mount table and ends FUSE mounts. Each call reads
 * /proc/self/mountinfo afresh and splits each line into blank-separated fields, undoing the \ooo
 * escapes of the mount point. IsMountPoint first looks for the path as given and resolves it only
 * if it is not listed. UnmountFuse calls umount2 directly when running as root; otherwise it runs
 * fusermount3 and maps its outcome to an errno.
 */
#include "platform/mounts/MountTable.h"

#include "platform/paths/RealPath.h"
#include "platform/process/Spawn.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace kestrune::mounts {

// Fields of /proc/self/mountinfo escape blanks, tabs, new lines and "\" as
// \ooo (three octal digits).
std::string UnescapeMountField(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs three characters after the backslash: "/end\040" is decoded, "/short\04"
        // is kept as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            // Non-octal digits such as \999 are copied unchanged.
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

namespace {

// Reads the whole table on every call.
bool Listed(const std::string& path) {
    const std::vector<std::string> points = MountPoints();
    return std::find(points.begin(), points.end(), path) != points.end();
}

} // namespace

std::vector<std::string> MountPoints() {
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options ...
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // The mount point is the fifth field; lines with fewer fields are skipped.
        if (fields >> id >> parent >> device >> root >> point)
            points.push_back(UnescapeMountField(point));
    }
    return points;
}

std::string FileSystemTypeOf(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line, type;
    // The loop goes on after a match, so the last line that lists path gives the type.
    while (std::getline(in, line)) {
        // id parent major:minor root mount-point options [optional...] - type
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        if (!(fields >> id >> parent >> device >> root >> point) ||
            UnescapeMountField(point) != path)
            continue;
        // Skips the optional fields up to the "-" separator; the field after it is the type.
        while (fields >> field && field != "-") {
        }
        if (fields >> field)
            type = field;
    }
    return type;
}

bool IsMountPoint(const std::string& path) {
    if (path.empty())
        return false;
    if (Listed(path))
        return true;
    const auto resolved = paths::RealPath(path);
    // RealPath resolves links and ".."; the resolved path is looked up only when it differs from
    // the given one.
    return resolved && *resolved != path && Listed(*resolved);
}

int UnmountFuse(const std::string& path, bool lazy) {
    // As root: MNT_DETACH detaches even a busy mount; on failure errno is returned.
    if (::geteuid() == 0)
        return ::umount2(path.c_str(), lazy ? MNT_DETACH : 0) == 0 ? 0 : errno;
    // fusermount3 reports the cause only as text on its error output.
    std::vector<std::string> args = {"/bin/fusermount3", "-u"};
    if (lazy)
        args.push_back("-z");
    args.push_back(path);
    process::RunOptions options;
    options.captureErr = true;
    options.timeout = std::chrono::seconds(30);
    const process::RunResult run = process::RunProgram(args, options);
    if (!run.started)
        return run.error;
    if (run.exitCode == 0)
        return 0;
    // The exit code does not say why it failed, so "busy" in the error output gives EBUSY and
    // anything else gives EIO.
    return run.err.find("busy") != std::string::npos ? EBUSY : EIO;
}

} // namespace kestrune::mounts
