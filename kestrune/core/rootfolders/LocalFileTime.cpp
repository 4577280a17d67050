#include "kestrune/core/rootfolders/LocalFileTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrune/core/mirror/CFileObject.h"
#include "platform/fsd/FsdTimeRange.h"
#include "platform/paths/LocalPath.h"

namespace kestrune {

namespace {

bool SetTimes(int fd, std::int64_t time) {
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(time);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(fd, times) == 0;
}

} // namespace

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
    bool ok = SetTimes(fd, time);
    // A drive image keeps only the times of its range (FsdTimeRange.h): one
    // the volume did not keep as given is kept at the nearer end of that
    // range, as the kernel's driver of the image keeps it (fuse2fs would
    // wrap it round).
    const fsd::FsdTimeRange& image = fsd::FSD_32BIT_TIMES;
    struct stat st {};
    if (ok && (time < image.Earliest || time > image.Latest) && ::fstat(fd, &st) == 0 &&
        static_cast<std::int64_t>(st.st_mtim.tv_sec) != time) {
        ok = SetTimes(fd, time < image.Earliest ? image.Earliest : image.Latest);
    }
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
    // Only a time the file has afterwards: a volume may keep another.
    return SetLocalFileTime(mapped.path, time) && GetLocalFileTime(mapped.path) == time ? TRUE
                                                                                        : FALSE;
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
