/*
 * Maps drive letters to targets kept as symbolic links named after the letter under
 * DosDevicesDir(), and turns a target into a root path. DefineDosDevice writes or removes a link
 * and QueryDosDevice reads it, while C is fixed to "/" and never stored. DriveRoot resolves a
 * letter through QueryDosDevice: a virtual-disk device name becomes the mount point or backing
 * folder, and an absolute path is returned as it is. While a DriveLetterSnapshot lives on a
 * thread, DriveRoot caches each answer, failures included, in thread-local state that
 * DefineDosDevice drops for the letter it touches.
 */
#include "platform/paths/DosDevices.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <utility>

#include "platform/paths/Locations.h"
#include "platform/win/Win32Error.h"

namespace kestrune::paths {

namespace {

// QueryDosDevice answers "/" for this letter without a link, and DefineDosDevice refuses to define
// or remove it.
constexpr char kSystemLetter = 'C';

// The snapshot of the calling thread: how many objects are alive, and the
// roots read so far (letter upper-cased, view).
struct Snapshot {
    // Counts the DriveLetterSnapshot objects alive on this thread; roots is filled only while it
    // is above zero.
    int depth = 0;
    // A failed read is kept as nullopt, so a missing letter is read only once per snapshot.
    std::map<std::pair<char, DriveView>, std::optional<std::string>> roots;
};
thread_local Snapshot t_snapshot;

std::string LinkPath(char letter) {
    // Callers pass the upper-cased letter from DriveLetterOf; 'D' gives the link name "d:".
    const char name[3] = {static_cast<char>(letter - 'A' + 'a'), ':', '\0'};
    return DosDevicesDir() + "/" + name;
}

std::optional<std::string> ReadLink(const std::string& link) {
    std::string buf(PATH_MAX, '\0');
    const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
    // A result that fills the whole buffer may be cut short, so it fails like a readlink error.
    // readlink writes no terminating NUL, hence the resize to n.
    if (n < 0 || static_cast<std::size_t>(n) >= buf.size())
        return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// The disk number of a virtual-disk device name, or nullopt.
std::optional<unsigned> VirtualDiskNumber(std::string_view target) {
    if (target.substr(0, kVirtualDiskDevicePrefix.size()) != kVirtualDiskDevicePrefix)
        return std::nullopt;
    const std::string_view digits = target.substr(kVirtualDiskDevicePrefix.size());
    unsigned n = 0;
    // For the prefix followed by "12" this gives 12; "12x", an empty tail or a number too large
    // for unsigned give nullopt.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return n;
}

bool IsUsableTarget(std::string_view target) {
    // symlink takes a C string and would stop at an embedded NUL, and ReadLink could not read back
    // a target of PATH_MAX bytes or more.
    if (target.empty() || target.size() >= PATH_MAX || target.find('\0') != std::string_view::npos)
        return false;
    return VirtualDiskNumber(target) || target.front() == '/';
}

} // namespace

std::string DosDevicesDir() {
    return RuntimeDir() + "/dosdevices";
}

std::string BackingDir(unsigned diskNumber) {
    return RuntimeDir() + "/backing/" + std::to_string(diskNumber);
}

std::string MountPoint(char letter) {
    return DrivesDir() + "/" +
           static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
}

std::optional<char> DriveLetterOf(std::string_view deviceName) {
    if (deviceName.size() != 2 || deviceName[1] != ':')
        return std::nullopt;
    char c = deviceName[0];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 32);
    if (c < 'A' || c > 'Z')
        return std::nullopt;
    return c;
}

BOOL DefineDosDevice(DWORD flags, std::string_view deviceName, std::string_view targetPath) {
    const auto letter = DriveLetterOf(deviceName);
    if (!letter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (*letter == kSystemLetter) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::string link = LinkPath(*letter);
    // Dropped before any check passes, and only in this thread's cache; snapshots on other threads
    // keep the old root until they end.
    std::erase_if(t_snapshot.roots, [&](const auto& e) { return e.first.first == *letter; });

    if (flags & DDD_REMOVE_DEFINITION) {
        // The stored target must equal targetPath byte for byte; a missing link and a different
        // target both give ERROR_FILE_NOT_FOUND.
        if (flags & DDD_EXACT_MATCH_ON_REMOVE) {
            const auto current = ReadLink(link);
            if (!current) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
            if (*current != targetPath) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
        }
        if (unlink(link.c_str()) != 0) {
            SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }

    if (!IsUsableTarget(targetPath)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!EnsureDir(DosDevicesDir(), 0700)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    // A link under a private name moved over the letter: other processes see
    // the old or the new definition, never none.
    static std::atomic<unsigned> counter{0};
    // The pid and a counter shared by all threads keep the temporary names of processes and
    // threads apart.
    const std::string temp = DosDevicesDir() + "/.new-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
    const std::string target(targetPath);
    if (symlink(target.c_str(), temp.c_str()) != 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        // errno is saved first because unlinking the temporary link may change it.
        const int err = errno;
        unlink(temp.c_str());
        SetLastError(Win32ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

std::optional<std::string> QueryDosDevice(std::string_view deviceName) {
    const auto letter = DriveLetterOf(deviceName);
    if (!letter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    if (*letter == kSystemLetter)
        return std::string("/");
    auto target = ReadLink(LinkPath(*letter));
    if (!target) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return std::nullopt;
    }
    return target;
}

namespace {

// Declared here because DriveRoot below calls it before its definition.
std::optional<std::string> ReadDriveRoot(char letter, DriveView view);

} // namespace

DriveLetterSnapshot::DriveLetterSnapshot() {
    ++t_snapshot.depth;
}

DriveLetterSnapshot::~DriveLetterSnapshot() {
    // Only the outermost snapshot clears the cache, so nested snapshots share it.
    if (--t_snapshot.depth == 0)
        t_snapshot.roots.clear();
}

std::optional<std::string> DriveRoot(char letter, DriveView view) {
    if (t_snapshot.depth == 0)
        return ReadDriveRoot(letter, view);
    const char upper = letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 32) : letter;
    const auto key = std::make_pair(upper, view);
    auto it = t_snapshot.roots.find(key);
    if (it == t_snapshot.roots.end())
        it = t_snapshot.roots.emplace(key, ReadDriveRoot(letter, view)).first;
    // A cached failure does not carry the last error, so it is set again on each hit.
    if (!it->second)
        SetLastError(ERROR_PATH_NOT_FOUND);
    return it->second;
}

namespace {

std::optional<std::string> ReadDriveRoot(char letter, DriveView view) {
    const char name[2] = {letter, ':'};
    const auto target = QueryDosDevice(std::string_view(name, 2));
    if (!target) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    if (const auto disk = VirtualDiskNumber(*target)) {
        // QueryDosDevice succeeded, so the letter is valid and this cannot be nullopt.
        const char upper = *DriveLetterOf(std::string_view(name, 2));
        return view == DriveView::User ? MountPoint(upper) : BackingDir(*disk);
    }
    if (!target->empty() && target->front() == '/')
        return target;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
}

} // namespace

} // namespace kestrune::paths
