// What copies broken off by the end of the process left on the drive.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

} // namespace

void CNokFileSystem::RemoveTransferLeftovers() {
    if (leftoversRemoved_.exchange(true)) {
        return;
    }
    IDriveEngine* driver = GetDriver();
    if (driver == nullptr) {
        return;
    }
    const std::string local = paths::JoinLocalPath(driver->GetDriverLink().GetRootPath(), name_);
    const paths::MappedPath mapped = paths::MapLocalPath(local);
    if (!mapped) {
        return;
    }
    const int fd = ::open(mapped.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        RemoveBelow(fd, local);
    }
}

} // namespace kestrune
