// The change of a node's attributes (mode, owner, size, times), the target
// of a link, and the figures of the volume.
#include "platform/fsd/daemon/FsdFilesystem.h"

#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace kestrune::fsd {

namespace {

// Gives the backing file open as fd the size asked: 0, or the errno of the
// failure. A backing file system that answers success without the change
// (fuse2fs leaves a file as it was when asked for more than the largest
// file the image holds) fails it with EFBIG, as the kernel's driver does,
// and the file keeps its size.
int Resize(int fd, off_t size) {
    struct stat before {};
    const bool known = ::fstat(fd, &before) == 0;
    if (::ftruncate(fd, size) != 0) {
        return errno;
    }
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        return errno;
    }
    if (after.st_size == size) {
        return 0;
    }
    if (known && after.st_size != before.st_size) {
        ::ftruncate(fd, before.st_size);
    }
    return EFBIG;
}

} // namespace

void FsdFilesystem::SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet,
                            fuse_file_info* fi) {
    // Through a handle, or by path; a file deleted while open only by the
    // handles that hold it.
    std::shared_ptr<FsdOpenFile> held;
    FsdOpenFile* file = FileOf(fi);
    const auto path = PathOf(ino);
    if (file == nullptr && !path) {
        held = nodes_.AnyOpenFile(ino);
        file = held.get();
        if (file == nullptr) {
            fuse_reply_err(req, ENOENT);
            return;
        }
    }
    const int fd = file != nullptr ? file->Fd : -1;
    const char* rel = path ? path->c_str() : nullptr;
    struct stat st {};
    if (int e = StatNode(ino, fi, st)) {
        fuse_reply_err(req, e);
        return;
    }
    FsdAttributeChange change;
    change.Mode = (toSet & FUSE_SET_ATTR_MODE) != 0;
    change.NewMode = attr->st_mode;
    change.Uid = (toSet & FUSE_SET_ATTR_UID) != 0;
    change.NewUid = attr->st_uid;
    change.Gid = (toSet & FUSE_SET_ATTR_GID) != 0;
    change.NewGid = attr->st_gid;
    change.Size = (toSet & FUSE_SET_ATTR_SIZE) != 0;
    change.ThroughHandle = FileOf(fi) != nullptr;
    change.TimesGiven = ((toSet & FUSE_SET_ATTR_ATIME) && !(toSet & FUSE_SET_ATTR_ATIME_NOW)) ||
                        ((toSet & FUSE_SET_ATTR_MTIME) && !(toSet & FUSE_SET_ATTR_MTIME_NOW));
    change.TimesNow = (toSet & (FUSE_SET_ATTR_ATIME_NOW | FUSE_SET_ATTR_MTIME_NOW)) != 0;
    mode_t mode = attr->st_mode;
    FsdCaller caller = CallerOf(req);
    if (int e = MaySetAttributes(caller, st, change, &mode)) {
        fuse_reply_err(req, e);
        return;
    }
    const struct stat before = st;
    bool changed = false; // content or times of a regular file
    if (toSet & FUSE_SET_ATTR_MODE) {
        if (S_ISLNK(st.st_mode)) {
            fuse_reply_err(req, EOPNOTSUPP); // would change the link's target instead
            return;
        }
        if (const int e = SetShownMode(fd, fd >= 0 ? std::string() : FullPath(rel), mode)) {
            fuse_reply_err(req, e);
            return;
        }
    }
    if (toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
        const uid_t uid = (toSet & FUSE_SET_ATTR_UID) ? attr->st_uid : static_cast<uid_t>(-1);
        const gid_t gid = (toSet & FUSE_SET_ATTR_GID) ? attr->st_gid : static_cast<gid_t>(-1);
        const int r = fd >= 0 ? ::fchown(fd, uid, gid)
                              : ::fchownat(backingFd_, rel, uid, gid, AT_SYMLINK_NOFOLLOW);
        if (r != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        // The set-ID bits the system takes from the backing item with its
        // owner go from a mode kept for it too.
        const mode_t ids = S_ISUID | S_ISGID;
        const mode_t shown = (toSet & FUSE_SET_ATTR_MODE) ? mode : st.st_mode;
        struct stat now {};
        if ((shown & ids) != 0 &&
            (fd >= 0 ? ::fstat(fd, &now) : ::fstatat(backingFd_, rel, &now, AT_SYMLINK_NOFOLLOW)) ==
                0 &&
            (now.st_mode & S_ISVTX) != 0 && (now.st_mode & ids) != (shown & ids)) {
            SetShownMode(fd, fd >= 0 ? std::string() : FullPath(rel),
                         (shown & ~ids) | (now.st_mode & ids));
        }
    }
    if (toSet & FUSE_SET_ATTR_SIZE) {
        int e = 0;
        if (fd >= 0) {
            e = Resize(fd, attr->st_size);
        } else {
            const int t = ::openat(backingFd_, rel, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            e = t < 0 ? errno : Resize(t, attr->st_size);
            if (t >= 0) {
                ::close(t);
            }
        }
        if (e != 0) {
            fuse_reply_err(req, e);
            return;
        }
        changed = true;
    }
    if (toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_ATIME_NOW |
                 FUSE_SET_ATTR_MTIME_NOW)) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if (toSet & FUSE_SET_ATTR_ATIME_NOW) {
            times[0].tv_nsec = UTIME_NOW;
        } else if (toSet & FUSE_SET_ATTR_ATIME) {
            times[0] = attr->st_atim;
        }
        if (toSet & FUSE_SET_ATTR_MTIME_NOW) {
            times[1].tv_nsec = UTIME_NOW;
        } else if (toSet & FUSE_SET_ATTR_MTIME) {
            times[1] = attr->st_mtim;
        }
        // A time the volume cannot hold is kept at the nearer end of its
        // range, as the kernel keeps it.
        if (times_) {
            for (struct timespec& t : times) {
                if (t.tv_nsec != UTIME_NOW && t.tv_nsec != UTIME_OMIT) {
                    t = KeepWithin(t, *times_);
                }
            }
        }
        const int r = fd >= 0 ? ::futimens(fd, times)
                              : ::utimensat(backingFd_, rel, times, AT_SYMLINK_NOFOLLOW);
        if (r != 0) {
            fuse_reply_err(req, errno);
            return;
        }
        // The phone keeps a file's time: it is handed up like content.
        changed = changed || S_ISREG(st.st_mode);
    }
    const int statError = StatNode(ino, fi, st);
    if (statError == 0) {
        nodes_.Told(ino, st);
        if (S_ISDIR(st.st_mode) && MayHaveLostSearch(before, st)) {
            watcher_.ExpireChildren(ino);
        }
    }
    const auto answer = [req, st, statError, seconds = AttributeSeconds(ino)](int e) {
        if (e == 0 && statError != 0) {
            e = statError;
        }
        if (e != 0) {
            fuse_reply_err(req, e);
        } else {
            fuse_reply_attr(req, &st, seconds);
        }
    };
    if (changed && FileOf(fi) != nullptr) {
        FileOf(fi)->Written = true; // handed up when the handle is flushed
    } else if (changed && path && !nodes_.HasPendingWrite(ino)) {
        // (A write still pending is handed up at its flush, time included:
        // cp -p sets the time on its handle before it closes it.)
        HandUpContent(req, ino, fuse_req_ctx(req)->pid, answer);
        return;
    }
    answer(0);
}

void FsdFilesystem::ReadLink(fuse_req_t req, fuse_ino_t ino) {
    const auto path = PathOf(ino);
    if (!path) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(backingFd_, path->c_str(), buf.data(), buf.size() - 1);
    if (n < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    buf[static_cast<std::size_t>(n)] = 0;
    fuse_reply_readlink(req, buf.data());
}

void FsdFilesystem::StatFs(fuse_req_t req, fuse_ino_t) {
    struct statvfs st {};
    if (::fstatvfs(backingFd_, &st) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    fuse_reply_statfs(req, &st);
}

} // namespace kestrune::fsd
