#include "platform/conapi/sim/HostLookup.h"

#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/SimRuntime.h"
#include "platform/win/Utf.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrune::conasim {

namespace {

// Reads the folder for a name the index cannot answer for.
std::optional<HostEntry> ScanFolder(const std::string& host, const std::string& name) {
    DIR* d = opendir(host.c_str());
    if (!d)
        return std::nullopt;
    std::optional<HostEntry> found;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && EqualsNoCase(n, name) && (found = StatHost(host, n)))
            break;
    }
    closedir(d);
    return found;
}

// The folder at host + parts when every part is spelled as the host
// spells it and no link lies on the way: the one answer that looking the
// parts up one by one would give then, found in one walk of the path.
// Empty when it is not so (a part in other letter case, a link, a part
// missing), and the parts are then looked up one by one.
std::string ExactFolder(const std::string& host, const std::vector<std::string>& parts) {
    std::string path = host;
    for (const std::string& part : parts) {
        if (!IsValidLookupName(part))
            return std::string();
        path += "/" + part;
    }
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0)
        return std::string();
    close(static_cast<int>(fd));
    return path;
}

} // namespace

std::uint32_t ResolveFolder(const DeviceConfig& config, const PhoneLocation& loc,
                            ResolvedFolder* out) {
    ResolvedFolder r;
    if (loc.root) {
        r.root = true;
        *out = r;
        return 0;
    }
    r.drive = FindDrive(config, loc.drive);
    if (!r.drive)
        return ECONA_FOLDER_NOT_FOUND;
    r.host = DriveHostPath(config, *r.drive);
    if (!loc.parts.empty()) {
        if (std::string exact = ExactFolder(r.host, loc.parts); !exact.empty()) {
            r.host = std::move(exact);
            *out = r;
            return 0;
        }
    }
    struct stat st;
    if (stat(r.host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ECONA_CURRENT_FOLDER_NOT_FOUND;
    for (const auto& part : loc.parts) {
        auto e = FindEntry(r.host, part);
        if (!e || !e->folder)
            return ECONA_FOLDER_NOT_FOUND;
        r.host = e->host;
    }
    *out = r;
    return 0;
}

std::optional<HostEntry> FindEntry(const std::string& host, const std::string& name) {
    if (auto exact = StatHost(host, name))
        return exact;
    const auto names = SimRuntime::Get().hosts.NamesLike(host, name);
    if (!names)
        return ScanFolder(host, name);
    for (const std::string& n : *names)
        if (auto e = StatHost(host, n))
            return e;
    return std::nullopt;
}

std::optional<HostEntry> FindFile(const ResolvedFolder& folder, const std::string& name) {
    if (folder.root)
        return std::nullopt;
    auto entry = FindEntry(folder.host, name);
    if (entry && entry->folder)
        return std::nullopt;
    return entry;
}

bool Fits(const DriveConfig& drive, const std::string& driveHost, std::uint64_t bytes,
          std::uint64_t freed) {
    if (drive.capacity == 0)
        return true;
    const auto kept = SimRuntime::Get().hosts.TreeBytes(driveHost);
    const std::uint64_t used = kept ? *kept : UsedBytes(driveHost);
    const std::uint64_t after = (used > freed ? used - freed : 0) + bytes;
    return after <= drive.capacity;
}

} // namespace kestrune::conasim
