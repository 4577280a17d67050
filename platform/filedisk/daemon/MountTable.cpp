/*
 * Tells whether a folder is a mount point by scanning /proc/self/mountinfo. Takes a FUSE mount
 * down with umount2 when running as root, or by running fusermount3 otherwise. Either way the
 * outcome is reduced to 0 or an errno value.
 */
#include "platform/filedisk/daemon/MountTable.h"

#include "platform/process/Spawn.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace kestrune::filedisk {

namespace {

std::string RealPath(const std::string& p) {
    char buf[PATH_MAX];
    // A path that cannot be resolved (e.g. a missing folder) is compared as given.
    return ::realpath(p.c_str(), buf) != nullptr ? std::string(buf) : p;
}

// Fields of /proc/self/mountinfo escape blanks and a few others as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape is a backslash and three octal digits; e.g. \040 becomes a blank.
        if (s[i] == '\\' && i + 3 < s.size()) {
            out.push_back(static_cast<char>(std::strtol(s.substr(i + 1, 3).c_str(), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

} // namespace

bool IsMountPoint(const std::string& path) {
    const std::string want = RealPath(path);
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        fields >> id >> parent >> dev >> root >> point;
        // The fifth field is the mount point. It is unescaped and compared with the resolved path,
        // so a folder reached through a symlink still matches.
        if (Unescape(point) == want)
            return true;
    }
    return false;
}

int UnmountFuse(const std::string& path, bool lazy) {
    if (::geteuid() == 0) {
        return ::umount2(path.c_str(), lazy ? MNT_DETACH : 0) == 0 ? 0 : errno;
    }
    // fusermount3 reports the cause only as text on stderr.
    std::vector<std::string> args = {"/bin/fusermount3", "-u"};
    if (lazy)
        args.push_back("-z");
    args.push_back(path);
    process::RunOptions options;
    options.captureErr = true;
    options.timeout = std::chrono::seconds(30);
    const process::RunResult run = process::RunProgram(args, options);
    // If fusermount3 could not be started, its spawn error is returned.
    if (!run.started)
        return run.error;
    if (run.exitCode == 0)
        return 0;
    // Any other failure is EIO, unless stderr mentions busy, which gives EBUSY so callers can wait
    // and retry.
    return run.err.find("busy") != std::string::npos ? EBUSY : EIO;
}

} // namespace kestrune::filedisk
