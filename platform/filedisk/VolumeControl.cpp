/*
 * Implements the label and lock-test volume calls on top of the control device and a scan of
 * /proc. SetVolumeLabel checks the drive and the length locally before it asks the daemon.
 * VolumeFolders lists the real folders behind a letter, and LockVolumeFolders checks each of them
 * through IsAnythingOpenUnder.
 */
#include "platform/filedisk/VolumeControl.h"

#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/FileDiskDevice.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/RealPath.h"
#include "platform/win/Win32Error.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <string_view>
#include <unistd.h>

namespace kestrune {

namespace {

// The prefix must end at a path separator: with root "/mnt/x", "/mnt/x/a" counts but "/mnt/xy"
// does not. The root "/" matches every longer path.
bool IsUnder(std::string_view path, const std::string& root, bool withRoot) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0)
        return false;
    if (path.size() == root.size())
        return withRoot;
    return root == "/" || path[root.size()] == '/';
}

bool LinkUnder(const std::string& link, const std::string& root, bool withRoot) {
    char buf[PATH_MAX];
    // readlink does not terminate the buffer, so n is used as the length. A link that cannot be
    // read, such as another user's process or one that has ended, counts as not under root.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    return IsUnder(std::string_view(buf, static_cast<std::size_t>(n)), root, withRoot);
}

// An empty name is rejected, and only all-digit names pass, which skips "." and "..", "self" and
// the other non-process entries of /proc.
bool IsDigits(const char* s) {
    if (*s == '\0')
        return false;
    for (; *s != '\0'; ++s) {
        if (!std::isdigit(static_cast<unsigned char>(*s)))
            return false;
    }
    return true;
}

} // namespace

BOOL SetVolumeLabel(char letter, const std::string& label) {
    const char name[3] = {letter, ':', '\0'};
    const auto target = paths::QueryDosDevice(name);
    // Only letters whose DOS device target starts with the virtual disk prefix are accepted.
    if (!target || target->rfind(paths::kVirtualDiskDevicePrefix, 0) != 0) {
        SetLastError(ERROR_INVALID_DRIVE);
        return FALSE;
    }
    // The length is checked here, before the daemon is contacted. Checks on the characters are
    // left to the daemon.
    if (label.size() > FILE_DISK_MAX_LABEL) {
        SetLastError(ERROR_LABEL_TOO_LONG);
        return FALSE;
    }
    auto device = OpenFileDiskDevice();
    if (device == nullptr)
        return FALSE;
    return device->DeviceIoControl(IOCTL_FILE_DISK_SET_LABEL, label.data(), label.size());
}

std::vector<std::string> VolumeFolders(char letter) {
    std::vector<std::string> out;
    for (paths::DriveView view : {paths::DriveView::User, paths::DriveView::Engine}) {
        const auto root = paths::DriveRoot(letter, view);
        if (!root)
            continue;
        // The view is resolved to its real path when possible, so that the two views compare equal
        // when they are the same folder.
        const std::string real = paths::RealPath(*root).value_or(*root);
        // A second folder is added only when it differs from the first; the user view stays first.
        if (out.empty() || out.front() != real)
            out.push_back(real);
    }
    return out;
}

bool IsAnythingOpenUnder(const std::string& root, bool withRoot) {
    DIR* proc = ::opendir("/proc");
    // When /proc cannot be read, nothing is reported as open.
    if (proc == nullptr)
        return false;
    bool found = false;
    while (!found) {
        dirent* e = ::readdir(proc);
        if (e == nullptr)
            break;
        if (!IsDigits(e->d_name))
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        // A process whose working folder or root is in the tree counts before its descriptors are
        // scanned.
        if (LinkUnder(base + "/cwd", root, withRoot) || LinkUnder(base + "/root", root, withRoot)) {
            found = true;
            break;
        }
        DIR* fds = ::opendir((base + "/fd").c_str());
        // Processes whose fd folder cannot be opened, such as other users' or ended ones, are
        // skipped.
        if (fds == nullptr)
            continue;
        while (dirent* f = ::readdir(fds)) {
            if (IsDigits(f->d_name) && LinkUnder(base + "/fd/" + f->d_name, root, withRoot)) {
                found = true;
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

BOOL LockVolumeFolders(const std::vector<std::string>& folders) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // The filter holds the root of the engine view open while it serves
        // the drive; only what is open below it counts there.
        if (IsAnythingOpenUnder(folders[i], i == 0)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    }
    return TRUE;
}

} // namespace kestrune
