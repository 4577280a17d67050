/*
 * Maps a phone's folders onto host directories. It stats and lists entries, keeping only regular
 * files and directories and never following links, and sums the bytes under a folder. It converts
 * host modification times to the phone's FILETIME with skew and optional FAT two-second rounding,
 * and back. It reads extra attribute bits from an extended attribute holding a number.
 */
#include "platform/conapi/sim/SimHost.h"

#include "platform/ntfile/NtFile.h"
#include "platform/win/Utf.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>

namespace kestrune::conasim {

namespace {

constexpr const char* kAttrName = "user.conasim.attr";

// The bits of an attribute value (text, NUL-terminated by the caller's
// zeroed buffer) that pass through to the listing.
std::uint32_t ParseAttributes(const char* text) {
    // Base 0 accepts decimal, 0x hexadecimal or leading-zero octal, so "0x21" gives 33 before
    // masking; text that is not a number gives 0.
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)) & CONA_ATTR_PASS_MASK;
}

} // namespace

const DriveConfig* FindDrive(const DeviceConfig& config, const std::string& name) {
    // Returns the first drive whose name matches when case is ignored.
    for (const auto& d : config.drives)
        if (EqualsNoCase(d.name, name))
            return &d;
    return nullptr;
}

std::optional<HostEntry> StatHost(const std::string& dir, const std::string& name) {
    HostEntry e;
    e.name = name;
    e.host = dir + "/" + name;
    struct stat st;
    // lstat does not follow links, so a link is neither a file nor a folder here and yields
    // nullopt.
    if (lstat(e.host.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISDIR(st.st_mode))
        e.folder = true;
    else if (S_ISREG(st.st_mode))
        e.size = static_cast<std::uint64_t>(st.st_size);
    else
        return std::nullopt;
    e.mtime = st.st_mtim;
    return e;
}

std::vector<HostEntry> ListHost(const std::string& host, bool attributes) {
    std::vector<HostEntry> out;
    DIR* d = opendir(host.c_str());
    if (!d)
        return out;
    const int fd = dirfd(d);
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        struct stat st;
        // fstatat relative to the open directory with AT_SYMLINK_NOFOLLOW keeps links and special
        // files out of the listing.
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
            continue;
        HostEntry entry;
        entry.name = n;
        entry.host = host + "/" + n;
        entry.folder = S_ISDIR(st.st_mode);
        entry.size = entry.folder ? 0 : static_cast<std::uint64_t>(st.st_size);
        entry.mtime = st.st_mtim;
        if (attributes) {
            // The buffer is zeroed and at most 31 bytes are read, so the value is always
            // NUL-terminated.
            char buf[32] = {};
            const long len = ntfile::GetXattrInFolder(fd, host, n, kAttrName, buf, sizeof buf - 1);
            entry.attributes = len > 0 ? ParseAttributes(buf) : 0;
        }
        out.push_back(std::move(entry));
    }
    closedir(d);
    // std::string comparison is by byte, so "B" sorts before "a".
    std::sort(out.begin(), out.end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return out;
}

std::uint64_t UsedBytes(const std::string& host) {
    std::uint64_t total = 0;
    for (const auto& e : ListHost(host))
        total += e.folder ? UsedBytes(e.host) : e.size;
    return total;
}

FILETIME PhoneTime(const DeviceConfig& config, const struct timespec& mtime) {
    std::int64_t seconds = static_cast<std::int64_t>(mtime.tv_sec) + config.timeSkew;
    std::int64_t rest = mtime.tv_nsec / 100;
    if (config.fatTimes) {
        // Rounds down to an even second; the double modulo keeps negative values right: 1001
        // becomes 1000 and -3 becomes -4.
        seconds -= ((seconds % 2) + 2) % 2;
        rest = 0;
    }
    const std::int64_t ticks = seconds * kFileTimeTicksPerSecond + rest + kFileTimeUnixEpoch;
    // Times before the FILETIME epoch clamp to 0.
    return TicksToFileTime(ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
}

struct timespec PhoneTimeSpec(const DeviceConfig& config, const struct timespec& mtime) {
    struct timespec ts = mtime;
    ts.tv_sec += static_cast<time_t>(config.timeSkew);
    // Truncates to 100 ns, matching FILETIME resolution.
    ts.tv_nsec -= ts.tv_nsec % 100;
    if (config.fatTimes) {
        ts.tv_sec -= ((ts.tv_sec % 2) + 2) % 2;
        ts.tv_nsec = 0;
    }
    return ts;
}

struct timespec HostTime(const DeviceConfig& config, const FILETIME& time) {
    const std::int64_t d = static_cast<std::int64_t>(FileTimeToTicks(time)) - kFileTimeUnixEpoch;
    const std::int64_t seconds = FileTimeToUnixSeconds(time);
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds - config.timeSkew);
    // The nanoseconds come from the 100 ns ticks left over after whole seconds. FAT rounding
    // applied by PhoneTime is not undone.
    ts.tv_nsec = static_cast<long>((d - seconds * kFileTimeTicksPerSecond) * 100);
    return ts;
}

std::uint32_t ExtraAttributes(const std::string& host) {
    char buf[32] = {};
    const ssize_t n = lgetxattr(host.c_str(), kAttrName, buf, sizeof buf - 1);
    return n > 0 ? ParseAttributes(buf) : 0;
}

} // namespace kestrune::conasim
