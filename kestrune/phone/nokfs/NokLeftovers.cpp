// What copies broken off by the end of the process left on the drive, and
// the folder downloads are written in until complete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "kestrune/core/driver/CDriverLink.h"
#include "kestrune/core/enginestate/IDriveEngine.h"
#include "kestrune/core/log/CApplicationLog.h"
#include "kestrune/core/status/TransferNames.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

// Removes the files under temporary names in the folder open as dirfd and
// below it; symbolic links are never followed. The number removed.
int RemoveBelow(int dirfd, const std::string& shown) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirfd), ::closedir);
    if (!dir) {
        ::close(dirfd);
        return 0;
    }
    std::vector<std::string> folders;
    int removed = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (e->d_type == DT_DIR) {
            folders.push_back(name);
        } else if ((e->d_type == DT_REG || e->d_type == DT_UNKNOWN) && IsTransferName(name) &&
                   ::unlinkat(::dirfd(dir.get()), name.c_str(), 0) == 0) {
            CApplicationLog::Instance().Write("STARTUP: Removed %s, left by a broken-off copy.",
                                              (shown + "/" + name).c_str());
            ++removed;
        }
    }
    for (const std::string& name : folders) {
        const int sub = ::openat(::dirfd(dir.get()), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            removed += RemoveBelow(sub, shown + "/" + name);
        }
    }
    return removed;
}

// The phone's folder on the drive: its local path, empty without a driver.
std::string PhoneFolder(IDriveEngine* driver, const std::string& name) {
    return driver != nullptr ? paths::JoinLocalPath(driver->GetDriverLink().GetRootPath(), name)
                             : std::string();
}

} // namespace

void CNokFileSystem::RemoveTransferLeftovers() {
    if (leftoversRemoved_.exchange(true)) {
        return;
    }
    const std::string local = PhoneFolder(GetDriver(), name_);
    const paths::MappedPath mapped = paths::MapLocalPath(local);
    if (local.empty() || !mapped) {
        return;
    }
    // The transfer folder is below the phone's folder, and so cleared too.
    const int fd = ::open(mapped.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveBelow(fd, local);
    }
}

std::string CNokFileSystem::TransferFolder() {
    const std::string local = PhoneFolder(GetDriver(), name_);
    const paths::MappedPath mapped = paths::MapLocalPath(local);
    if (local.empty() || !mapped) {
        return {};
    }
    const std::string folder = mapped.path + "/" + std::string(kTransferFolderName);
    // Looked for with what the kernel knows of it: a mkdir would have a
    // FUSE file system look the name up again for every download.
    struct statx seen {};
    if (::statx(AT_FDCWD, folder.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE,
                &seen) == 0 &&
        S_ISDIR(seen.stx_mode)) {
        return folder;
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return {};
    }
    return folder;
}

} // namespace kestrune
