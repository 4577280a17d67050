// The operations on files: open and create (handed up before), read and
// write on the backing file, and the hand-up of written content when the
// handle is flushed or released.
#include "platform/fsd/FsdHandUpOpensMark.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/fsd/FsdWriterLocks.h"
#include "platform/fsd/daemon/FsdFilesystem.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrune::fsd {

namespace {

bool Writes(int flags) {
    const int access = flags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

// Whether the kernel may close a handle opened with flags without a flush:
// one that cannot write has no content to hand up before the close returns
// (a time set through it goes up at its release), and locks are the
// kernel's own. Kernels before 5.16 ignore it and flush as ever.
unsigned int NoFlush(int flags) {
    return Writes(flags) ? 0 : 1;
}

// Whether the kernel writes through a handle opened with flags straight to
// the daemon, past its page cache. A handle that can only write is never
// read from nor mapped, so the cache gains nothing from it, and the kernel
// then asks nothing before each write (through the cache it first looks for
// a security.capability attribute to drop, which the drive never has): the
// daemon drops the set-ID bits instead (DropSetIdsAfterWrite).
unsigned int Direct(int flags) {
    return (flags & O_ACCMODE) == O_WRONLY ? 1 : 0;
}

} // namespace

int FsdFilesystem::RefusedOffline(const HandUpResult& result, const std::string& rel) const {
    if (result.Outcome != HandUpResult::Kind::Local) {
        return 0; // the service answered for the file: it has its content
    }
    const std::string full = backing_ + "/" + rel;
    return ::lgetxattr(full.c_str(), FSD_NO_OFFLINE_XATTR_NAME, nullptr, 0) >= 0 ? EIO : 0;
}

void FsdFilesystem::HandUpContent(fuse_req_t req, fuse_ino_t ino, pid_t caller,
                                  std::function<void(int)> answer) {
    const auto path = nodes_.Path(ino);
    if (!path || path->empty()) {
        answer(0); // deleted meanwhile: the phone has lost it already
        return;
    }
    HandUpOperation op;
    op.Type = FsdRequestType::ContentUpdate;
    op.Path = "/" + *path;
    HandUpFor(req, caller, op,
              [answer = std::move(answer)](const HandUpResult& r) { answer(r.Errno()); });
}

void FsdFilesystem::HandUpCreateFailed(const std::string& rel, bool dir, pid_t caller) {
    HandUpOperation op;
    op.Type = FsdRequestType::LocalCreateFailed;
    op.Path = "/" + rel;
    op.IsDirectory = dir;
    broker_.HandUp(op, caller, [](HandUpResult) {});
}

void FsdFilesystem::Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const auto path = PathOf(ino);
    if (!path) {
        // A file deleted while open, opened again through /proc/PID/fd: the
        // phone has lost it already.
        OpenDeleted(req, ino, fi);
        return;
    }
    const int flags = fi->flags;
    if (!Permits(req, ino,
                 [flags](FsdCaller& c, const struct stat& st) { return MayOpen(c, st, flags); })) {
        return;
    }
    const pid_t caller = fuse_req_ctx(req)->pid;
    // A file its folder's standing listing vouches for needs nothing from
    // the service, unless the service marked it.
    const auto slash = path->rfind('/');
    if (ListingStands(slash == std::string::npos ? std::string() : path->substr(0, slash)) &&
        !OpensHandedUp(*path)) {
        OpenLocally(req, ino, *path, *fi, caller);
        return;
    }
    HandUpOperation op;
    op.Type = FsdRequestType::CreateOrOpen;
    op.Path = "/" + *path;
    op.OpenExisting = true;
    HandUpFor(req, caller, op,
              [this, req, ino, rel = *path, info = *fi, caller](const HandUpResult& r) {
                  if (int e = r.Errno() ? r.Errno() : RefusedOffline(r, rel)) {
                      fuse_reply_err(req, e);
                      return;
                  }
                  OpenLocally(req, ino, rel, info, caller);
              });
}

bool FsdFilesystem::OpensHandedUp(const std::string& rel) const {
    const std::string full = backing_ + "/" + rel;
    char names[512];
    const ssize_t n = ::llistxattr(full.c_str(), names, sizeof names);
    if (n < 0) {
        return errno != ENOTSUP; // no attributes at all: no mark either
    }
    for (ssize_t i = 0; i < n;) {
        const std::string name(names + i);
        if (name == FSD_NO_OFFLINE_XATTR_NAME || name == FSD_HAND_UP_OPENS_XATTR_NAME) {
            return true;
        }
        i += static_cast<ssize_t>(name.size()) + 1;
    }
    return false;
}

void FsdFilesystem::OpenLocally(fuse_req_t req, fuse_ino_t ino, const std::string& rel,
                                fuse_file_info info, pid_t caller) {
    const int flags = info.flags & ~(O_CREAT | O_EXCL | O_NOCTTY);
    const int fd = ::openat(backingFd_, rel.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    if (Writes(flags)) {
        HoldWriterLock(fd);
    }
    auto file = std::make_shared<FsdOpenFile>(fd);
    file->Opener = caller;
    // Truncated by the open itself (": > f"): the phone gets the empty file
    // like any other change.
    file->Truncated = (flags & O_TRUNC) != 0 && Writes(flags);
    struct stat st {};
    info.keep_cache = ::fstat(fd, &st) == 0 && nodes_.KeepCache(ino, st) ? 1 : 0;
    info.noflush = NoFlush(flags);
    info.direct_io = Direct(flags);
    file->Direct = info.direct_io != 0;
    auto* h = new FsdFileHandle(file, ino);
    nodes_.Opened(ino, file);
    info.fh = handles_.Add(h);
    if (fuse_reply_open(req, &info) != 0) {
        nodes_.Closed(ino, file.get()); // the caller is gone: no release follows
        handles_.Free(h);
    }
}

void FsdFilesystem::OpenDeleted(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const auto held = nodes_.AnyOpenFile(ino);
    if (!held) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st {};
    if (const int e = StatShown(held->Fd, st)) {
        fuse_reply_err(req, e);
        return;
    }
    FsdCaller who = CallerOf(req);
    if (int e = MayOpen(who, st, fi->flags)) {
        fuse_reply_err(req, e);
        return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(held->Fd);
    const int fd = ::open(self.c_str(), (fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    auto file = std::make_shared<FsdOpenFile>(fd);
    file->Opener = fuse_req_ctx(req)->pid;
    fi->noflush = NoFlush(fi->flags);
    auto* h = new FsdFileHandle(file, ino);
    nodes_.Opened(ino, file);
    fi->fh = handles_.Add(h);
    if (fuse_reply_open(req, fi) != 0) {
        nodes_.Closed(ino, file.get());
        handles_.Free(h);
    }
}

void FsdFilesystem::Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                           fuse_file_info* fi) {
    const auto path = EntryPathFor(req, parent, name, EACCES);
    if (!path) {
        return;
    }
    struct stat st {};
    const bool exists = StatShown(*path, st) == 0;
    if ((fi->flags & O_EXCL) != 0 && exists) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    // A new name needs the folder's leave, an existing file its own.
    FsdCaller who = CallerOf(req);
    struct stat folder {};
    int refused = exists ? MayOpen(who, st, fi->flags) : StatNode(parent, nullptr, folder);
    if (refused == 0 && !exists) {
        refused = MayCreateIn(who, folder);
    }
    if (refused != 0) {
        fuse_reply_err(req, refused);
        return;
    }
    HandUpOperation op;
    op.Type = FsdRequestType::CreateOrOpen;
    op.Path = "/" + *path;
    const pid_t caller = fuse_req_ctx(req)->pid;
    HandUpFor(
        req, caller, op,
        [this, req, parent, entry = std::string(name), rel = *path, mode, info = *fi,
         caller](const HandUpResult& r) mutable {
            if (int e = r.Errno()) {
                fuse_reply_err(req, e);
                return;
            }
            struct stat existing {};
            const bool isNew =
                ::fstatat(backingFd_, rel.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0;
            if (int e = isNew ? RefuseNameUnserved(r, rel, false) : RefusedOffline(r, rel)) {
                fuse_reply_err(req, e); // a name the phone cannot hold, or an open refused
                return;
            }
            if (isNew) {
                watcher_.Expect(parent, entry, IN_CREATE);
            }
            const int fd =
                ::openat(backingFd_, rel.c_str(),
                         (info.flags & ~O_NOCTTY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
            struct stat made {};
            if (fd < 0 || ::fstat(fd, &made) != 0) {
                const int e = errno;
                if (fd < 0 && isNew) {
                    watcher_.Unexpect(parent, entry, IN_CREATE);
                }
                if (fd < 0 && r.Outcome == HandUpResult::Kind::Answered) {
                    HandUpCreateFailed(rel, false, caller);
                }
                if (fd >= 0) {
                    ::close(fd);
                }
                fuse_reply_err(req, e);
                return;
            }
            if (isNew) {
                GiveMadeMode(fd, rel, mode, made);
            } else {
                StatShown(fd, made);
            }
            if (Writes(info.flags)) {
                HoldWriterLock(fd);
            }
            auto file = std::make_shared<FsdOpenFile>(fd);
            file->Opener = caller;
            info.direct_io = Direct(info.flags);
            file->Direct = info.direct_io != 0;
            const fuse_entry_param e = Entry(parent, entry.c_str(), made);
            nodes_.KeepCache(e.ino, made);
            auto* h = new FsdFileHandle(file, e.ino);
            nodes_.Opened(e.ino, file);
            info.fh = handles_.Add(h);
            if (fuse_reply_create(req, &e, &info) != 0) {
                nodes_.Closed(e.ino, file.get());
                handles_.Free(h);
                Forget(e.ino, 1);
            }
        },
        [this, rel = *path, mode, caller] {
            const int fd = ::openat(backingFd_, rel.c_str(),
                                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                struct stat made {};
                if (::fstat(fd, &made) == 0) {
                    GiveMadeMode(fd, rel, mode, made);
                }
                ::close(fd);
            } else {
                HandUpCreateFailed(rel, false, caller);
            }
        });
}

void FsdFilesystem::Read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
    FsdOpenFile* file = FileOf(fi);
    if (file == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
    buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buf.buf[0].fd = file->Fd;
    buf.buf[0].pos = off;
    fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

void FsdFilesystem::DropSetIdsAfterWrite(fuse_req_t req, fuse_ino_t ino, const FsdOpenFile& file) {
    struct stat st {};
    if (StatShown(file.Fd, st) != 0 || (st.st_mode & (S_ISUID | S_ISGID)) == 0) {
        return;
    }
    FsdCaller caller = CallerOf(req);
    const mode_t mode = ModeAfterWrite(caller, st);
    if (mode != st.st_mode && SetShownMode(file.Fd, std::string(), mode) == 0) {
        fuse_lowlevel_notify_inval_inode(se_, ino, -1, 0);
    }
}

void FsdFilesystem::WriteBuf(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t off,
                             fuse_file_info* fi) {
    FsdOpenFile* file = FileOf(fi);
    if (file == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
    out.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    out.buf[0].fd = file->Fd;
    out.buf[0].pos = off;
    const ssize_t n = fuse_buf_copy(&out, in, static_cast<fuse_buf_copy_flags>(0));
    if (n < 0) {
        fuse_reply_err(req, static_cast<int>(-n));
        return;
    }
    file->Written = true;
    if (file->Direct) {
        DropSetIdsAfterWrite(req, ino, *file);
    }
    fuse_reply_write(req, static_cast<size_t>(n));
}

void FsdFilesystem::Flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    FsdOpenFile* file = FileOf(fi);
    // The written content is on the backing folder now; the service learns
    // of it before the user's close returns.
    if (file != nullptr && file->Written.exchange(false)) {
        file->Truncated = false;
        HandUpContent(req, ino, fuse_req_ctx(req)->pid, [req](int e) { fuse_reply_err(req, e); });
        return;
    }
    fuse_reply_err(req, 0);
}

void FsdFilesystem::Release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    FsdFileHandle* h = FileHandleOf(fi);
    if (h == nullptr) {
        fuse_reply_err(req, 0);
        return;
    }
    const bool truncated = h->File->Truncated.exchange(false);
    const bool changed = h->File->Written.exchange(false) || truncated;
    const pid_t opener = h->File->Opener;
    const auto path = changed ? nodes_.Path(ino) : std::nullopt;
    nodes_.Closed(ino, h->File.get());
    handles_.Free(h);
    // Nobody waits for a release (the kernel sends it after the last close),
    // so it is answered at once and what is left to hand up goes on its own:
    // a release waiting for a busy service would hold one of the kernel's
    // few slots for such requests, which reads of the whole mount need too.
    fuse_reply_err(req, 0);
    if (path && !path->empty()) {
        HandUpOperation op;
        op.Type = FsdRequestType::ContentUpdate;
        op.Path = "/" + *path;
        broker_.HandUp(op, opener, [](HandUpResult) {});
    }
}

void FsdFilesystem::FSync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    FsdOpenFile* file = FileOf(fi);
    if (file == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    fuse_reply_err(req, (datasync ? ::fdatasync(file->Fd) : ::fsync(file->Fd)) == 0 ? 0 : errno);
}

void FsdFilesystem::FAllocate(fuse_req_t req, fuse_ino_t, int mode, off_t offset, off_t length,
                              fuse_file_info* fi) {
    FsdOpenFile* file = FileOf(fi);
    if (file == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    if (::fallocate(file->Fd, mode, offset, length) != 0) {
        fuse_reply_err(req, errno);
        return;
    }
    file->Written = true;
    fuse_reply_err(req, 0);
}

} // namespace kestrune::fsd
