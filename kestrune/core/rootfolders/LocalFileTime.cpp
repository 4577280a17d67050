#include "kestrune/core/rootfolders/LocalFileTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrune/core/mirror/CFileObject.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

BOOL SetLocalFileTime(const std::string& path, std::int64_t time) {
    const paths::MappedPath mapped = paths::MapLocalPath(path);
    if (!mapped) {
        return FALSE;
    }
    // Opened for reading and writing, as the times are set through a handle
    // that may change the file: folders and read-only files fail here.
    const int fd = ::open(mapped.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return FALSE;
    }
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    const bool ok = ::futimens(fd, times) == 0;
    ::close(fd);
    return ok ? TRUE : FALSE;
}

BOOL FollowLocalFileTime(const std::string& path, std::int64_t time) {
    const paths::MappedPath mapped = paths::MapLocalPath(path);
    if (!mapped) {
        return FALSE;
    }
    struct stat st {};
    if (::lstat(mapped.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::int64_t>(st.st_mtim.tv_sec) == time) {
        return TRUE;
    }
    return SetLocalFileTime(mapped.path, time);
}

std::int64_t SettleLocalFileTime(const std::string& path, std::int64_t time) {
    if (FollowLocalFileTime(path, time)) {
        return time;
    }
    return GetLocalFileTime(path);
}

std::int64_t GetLocalFileTime(const std::string& path) {
    const paths::MappedPath mapped = paths::MapLocalPath(path);
    struct stat st {};
    if (!mapped || ::lstat(mapped.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

BOOL SetFileObjectTime(const CFileObject* object, std::int64_t time) {
    return object != nullptr ? SetLocalFileTime(object->GetLocalPath(), time) : FALSE;
}

} // namespace kestrune
