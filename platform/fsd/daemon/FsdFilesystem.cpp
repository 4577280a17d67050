#include "platform/fsd/daemon/FsdFilesystem.h"

#include "platform/fsd/FsdNames.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrune::fsd {

namespace {

// What an open file or folder of the mount holds.
struct Handle {
    int Fd = -1;
    DIR* Dir = nullptr;
    std::atomic<bool> Written{false};
    pid_t Opener = 0;
};

FsdFilesystem& Self() {
    return *static_cast<FsdFilesystem*>(fuse_get_context()->private_data);
}

pid_t Caller() {
    return fuse_get_context()->pid;
}

Handle* H(fuse_file_info* fi) {
    return fi != nullptr ? reinterpret_cast<Handle*>(fi->fh) : nullptr;
}

// "/" -> ".", "/a/b" -> "a/b": relative to the backing folder's descriptor.
std::string Rel(const char* path) {
    while (*path == '/') {
        ++path;
    }
    return *path ? std::string(path) : std::string(".");
}

std::string Abs(const char* path) {
    return Self().Backing() + (path[0] == '/' ? "" : "/") + path;
}

bool Acceptable(const char* path) {
    return path != nullptr && IsAcceptableDrivePath(path);
}

// A worker that waits for the service must not be cancelled mid-operation
// when the loop ends; it is released by the broker instead.
struct NoCancel {
    int old = 0;
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); }
    ~NoCancel() { pthread_setcancelstate(old, nullptr); }
};

// What an operation throws fails that operation with EIO; the daemon's
// error output says why.
template <typename F> int Guard(F&& f) {
    NoCancel nc;
    try {
        return f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrunefsd: an operation failed: %s\n", e.what());
        return -EIO;
    } catch (...) {
        std::fprintf(stderr, "kestrunefsd: an operation failed\n");
        return -EIO;
    }
}

int HandUp(FsdRequestType type, const char* path, pid_t caller, bool isDirectory = false,
           bool openExisting = false, const char* newPath = nullptr) {
    HandUpOperation op;
    op.Type = type;
    op.Path = path;
    op.NewPath = newPath != nullptr ? newPath : "";
    op.IsDirectory = isDirectory;
    op.OpenExisting = openExisting;
    return -ErrnoFromReplyStatus(Self().Broker().HandUp(op, caller));
}

int Errno(int r) {
    return r < 0 ? -errno : r;
}

void* Init(fuse_conn_info* conn, fuse_config* cfg) {
    // Every operation must reach the daemon: nothing is cached in the kernel.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->hard_remove = 1; // no ".fuse_hidden" renames behind the service's back
    cfg->use_ino = 0;
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    return Guard([&] {
        if (Handle* h = H(fi)) {
            return Errno(::fstat(h->Fd, st));
        }
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return Errno(::fstatat(Self().BackingFd(), Rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
    });
}

int ReadLink(const char* path, char* buf, size_t size) {
    return Guard([&] {
        if (!Acceptable(path) || size == 0) {
            return -EINVAL;
        }
        ssize_t n = ::readlinkat(Self().BackingFd(), Rel(path).c_str(), buf, size - 1);
        if (n < 0) {
            return -errno;
        }
        buf[n] = 0;
        return 0;
    });
}

int MkNod(const char*, mode_t, dev_t) {
    return -EPERM;
}
int SymLink(const char*, const char*) {
    return -EPERM;
}
int Link(const char*, const char*) {
    return -EPERM;
}

int MkDir(const char* path, mode_t mode) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        if (int e = HandUp(FsdRequestType::CreateOrOpen, path, Caller(), true)) {
            return e;
        }
        return Errno(::mkdirat(Self().BackingFd(), Rel(path).c_str(), mode));
    });
}

int Unlink(const char* path) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        if (int e = HandUp(FsdRequestType::Delete, path, Caller())) {
            return e;
        }
        return Errno(::unlinkat(Self().BackingFd(), Rel(path).c_str(), 0));
    });
}

int RmDir(const char* path) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        if (int e = HandUp(FsdRequestType::Delete, path, Caller())) {
            return e;
        }
        return Errno(::unlinkat(Self().BackingFd(), Rel(path).c_str(), AT_REMOVEDIR));
    });
}

int Rename(const char* from, const char* to, unsigned int flags) {
    return Guard([&] {
        if (!Acceptable(from) || !Acceptable(to)) {
            return -EINVAL;
        }
        if (int e = HandUp(FsdRequestType::RenameOrMove, from, Caller(), false, false, to)) {
            return e;
        }
        const int fd = Self().BackingFd();
        return Errno(::renameat2(fd, Rel(from).c_str(), fd, Rel(to).c_str(), flags));
    });
}

int ChMod(const char* path, mode_t mode, fuse_file_info* fi) {
    return Guard([&] {
        if (Handle* h = H(fi)) {
            return Errno(::fchmod(h->Fd, mode));
        }
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        struct stat st {};
        const std::string rel = Rel(path);
        if (::fstatat(Self().BackingFd(), rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return -errno;
        }
        if (S_ISLNK(st.st_mode)) {
            return -EOPNOTSUPP; // would change the link's target instead
        }
        return Errno(::fchmodat(Self().BackingFd(), rel.c_str(), mode, 0));
    });
}

int ChOwn(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
    return Guard([&] {
        if (Handle* h = H(fi)) {
            return Errno(::fchown(h->Fd, uid, gid));
        }
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return Errno(
            ::fchownat(Self().BackingFd(), Rel(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
    });
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    return Guard([&] {
        if (Handle* h = H(fi)) {
            if (::ftruncate(h->Fd, size) != 0) {
                return -errno;
            }
            h->Written = true; // handed up when the handle is flushed
            return 0;
        }
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        int fd = ::openat(Self().BackingFd(), Rel(path).c_str(),
                          O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return -errno;
        }
        int r = Errno(::ftruncate(fd, size));
        ::close(fd);
        if (r != 0) {
            return r;
        }
        return HandUp(FsdRequestType::ContentUpdate, path, Caller());
    });
}

int OpenWith(const char* path, fuse_file_info* fi, int flags, mode_t mode) {
    int fd = ::openat(Self().BackingFd(), Rel(path).c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        return -errno;
    }
    auto* h = new Handle;
    h->Fd = fd;
    h->Opener = Caller();
    fi->fh = reinterpret_cast<uint64_t>(h);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        if (int e = HandUp(FsdRequestType::CreateOrOpen, path, Caller(), false, true)) {
            return e;
        }
        return OpenWith(path, fi, fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY), 0);
    });
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        if (int e = HandUp(FsdRequestType::CreateOrOpen, path, Caller(), false, false)) {
            return e;
        }
        return OpenWith(path, fi, fi->flags | O_CREAT, mode);
    });
}

int Read(const char*, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return Guard([&] { return static_cast<int>(Errno(::pread(H(fi)->Fd, buf, size, offset))); });
}

int Write(const char*, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    return Guard([&] {
        Handle* h = H(fi);
        ssize_t n = ::pwrite(h->Fd, buf, size, offset);
        if (n < 0) {
            return -errno;
        }
        h->Written = true;
        return static_cast<int>(n);
    });
}

int StatFs(const char*, struct statvfs* st) {
    return Guard([&] { return Errno(::fstatvfs(Self().BackingFd(), st)); });
}

int Flush(const char* path, fuse_file_info* fi) {
    return Guard([&] {
        Handle* h = H(fi);
        // The written content is on the backing folder now; the service
        // learns of it before the user's close returns.
        if (h != nullptr && path != nullptr && h->Written.exchange(false)) {
            return HandUp(FsdRequestType::ContentUpdate, path, Caller());
        }
        return 0;
    });
}

int Release(const char* path, fuse_file_info* fi) {
    return Guard([&] {
        Handle* h = H(fi);
        if (h == nullptr) {
            return 0;
        }
        if (path != nullptr && h->Written.exchange(false)) {
            HandUp(FsdRequestType::ContentUpdate, path, h->Opener);
        }
        ::close(h->Fd);
        delete h;
        return 0;
    });
}

int FSync(const char*, int datasync, fuse_file_info* fi) {
    return Guard([&] { return Errno(datasync ? ::fdatasync(H(fi)->Fd) : ::fsync(H(fi)->Fd)); });
}

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return Errno(::lsetxattr(Abs(path).c_str(), name, value, size, flags));
    });
}

int GetXattr(const char* path, const char* name, char* value, size_t size) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return static_cast<int>(Errno(::lgetxattr(Abs(path).c_str(), name, value, size)));
    });
}

int ListXattr(const char* path, char* list, size_t size) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return static_cast<int>(Errno(::llistxattr(Abs(path).c_str(), list, size)));
    });
}

int RemoveXattr(const char* path, const char* name) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return Errno(::lremovexattr(Abs(path).c_str(), name));
    });
}

int OpenDir(const char* path, fuse_file_info* fi) {
    return Guard([&] {
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        // Handed up here and never from readdir: a pending opendir holds no
        // folder lock in the kernel.
        if (int e = HandUp(FsdRequestType::FolderQuery, path, Caller())) {
            return e;
        }
        int fd = ::openat(Self().BackingFd(), Rel(path).c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return -errno;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            int e = errno;
            ::close(fd);
            return -e;
        }
        auto* h = new Handle;
        h->Fd = fd;
        h->Dir = dir;
        h->Opener = Caller();
        fi->fh = reinterpret_cast<uint64_t>(h);
        return 0;
    });
}

int ReadDir(const char*, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info* fi,
            fuse_readdir_flags) {
    return Guard([&] {
        Handle* h = H(fi);
        ::rewinddir(h->Dir);
        errno = 0;
        while (dirent* e = ::readdir(h->Dir)) {
            struct stat st {};
            st.st_ino = e->d_ino;
            st.st_mode = static_cast<mode_t>(DTTOIF(e->d_type));
            if (filler(buf, e->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) {
                break;
            }
        }
        return -errno;
    });
}

int ReleaseDir(const char*, fuse_file_info* fi) {
    return Guard([&] {
        Handle* h = H(fi);
        if (h != nullptr) {
            ::closedir(h->Dir);
            delete h;
        }
        return 0;
    });
}

int UTimeNs(const char* path, const struct timespec tv[2], fuse_file_info* fi) {
    return Guard([&] {
        if (Handle* h = H(fi)) {
            return Errno(::futimens(h->Fd, tv));
        }
        if (!Acceptable(path)) {
            return -EINVAL;
        }
        return Errno(::utimensat(Self().BackingFd(), Rel(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
    });
}

int FAllocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    return Guard([&] {
        Handle* h = H(fi);
        if (::fallocate(h->Fd, mode, offset, length) != 0) {
            return -errno;
        }
        h->Written = true;
        return 0;
    });
}

} // namespace

fuse_operations FsdFilesystem::Operations() {
    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.mknod = MkNod;
    ops.mkdir = MkDir;
    ops.unlink = Unlink;
    ops.rmdir = RmDir;
    ops.symlink = SymLink;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = ChMod;
    ops.chown = ChOwn;
    ops.truncate = Truncate;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.statfs = StatFs;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = FSync;
    ops.setxattr = SetXattr;
    ops.getxattr = GetXattr;
    ops.listxattr = ListXattr;
    ops.removexattr = RemoveXattr;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.create = Create;
    ops.utimens = UTimeNs;
    ops.fallocate = FAllocate;
    return ops;
}

fuse* FsdFilesystem::NewFuse() {
    const fuse_operations ops = Operations();
    char arg0[] = "kestrunefsd";
    char argO[] = "-o";
    char argOpts[] = "default_permissions,fsname=kestrunefsd,subtype=kestrunefsd";
    char* fargv[] = {arg0, argO, argOpts, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, fargv);
    return fuse_new(&args, &ops, sizeof ops, this);
}

int FsdFilesystem::RunLoop(fuse* f) {
    fuse_loop_config* cfg = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(cfg, 128);
    const int rc = fuse_loop_mt(f, cfg);
    fuse_loop_cfg_destroy(cfg);
    return rc;
}

} // namespace kestrune::fsd
