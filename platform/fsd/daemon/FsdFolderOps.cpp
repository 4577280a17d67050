// The operations on names of folders: mkdir, unlink and rmdir, and rename.
// Each is checked against the backing folder first, so that the phone is
// never asked for what cannot then be done locally, handed up, and done
// locally once the service agreed.
#include "platform/fsd/FsdNames.h"
#include "platform/fsd/FsdOfflineMarks.h"
#include "platform/fsd/FsdServiceFolder.h"
#include "platform/fsd/daemon/FsdFilesystem.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrune::fsd {

namespace {

// 0 when the folder at rel holds nothing, else ENOTEMPTY or an errno.
int CheckEmptyFolder(int backingFd, const std::string& rel) {
    const int fd =
        ::openat(backingFd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    int result = 0;
    while (dirent* e = ::readdir(dir)) {
        if (!IsDotOrDotDot(e->d_name)) {
            result = ENOTEMPTY;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

bool HasMark(const std::string& full, const char* name) {
    return ::lgetxattr(full.c_str(), name, nullptr, 0) >= 0;
}

// Whether the item at full may carry the mark: it does, or cannot be asked
// (an item that denies its owner from before modes were kept).
bool MayHaveMark(const std::string& full, const char* name) {
    return ::lgetxattr(full.c_str(), name, nullptr, 0) >= 0 ||
           (errno != ENODATA && errno != ENOTSUP && errno != ENOENT);
}

// A replaced file's record (and local-only mark) that the file renamed over
// it takes over (FsdOfflineMarks.h).
struct CarriedRecord {
    bool carry = false;
    std::vector<char> record;
    bool localOnly = false;
};

// What the file at full carries over to a file renamed over it: nothing
// when it has no record, or when its content never arrived.
CarriedRecord RecordToCarry(const std::string& full) {
    CarriedRecord c;
    if (HasMark(full, FSD_NO_OFFLINE_XATTR_NAME)) {
        return c;
    }
    const ssize_t size = ::lgetxattr(full.c_str(), FSD_RECORD_XATTR_NAME, nullptr, 0);
    if (size < 0) {
        return c;
    }
    c.record.resize(static_cast<std::size_t>(size));
    const ssize_t read =
        ::lgetxattr(full.c_str(), FSD_RECORD_XATTR_NAME, c.record.data(), c.record.size());
    if (read < 0) {
        return c;
    }
    c.record.resize(static_cast<std::size_t>(read));
    c.localOnly = HasMark(full, FSD_LOCAL_ONLY_XATTR_NAME);
    c.carry = true;
    return c;
}

// Gives the file at full the carried record: what would let the daemon do
// more goes last, so that the file is never freer than its record says.
void TakeOver(const std::string& full, const CarriedRecord& c) {
    ::lremovexattr(full.c_str(), FSD_LOCAL_ONLY_XATTR_NAME);
    ::lremovexattr(full.c_str(), FSD_NO_OFFLINE_XATTR_NAME);
    if (::lsetxattr(full.c_str(), FSD_RECORD_XATTR_NAME, c.record.data(), c.record.size(), 0) ==
            0 &&
        c.localOnly) {
        ::lsetxattr(full.c_str(), FSD_LOCAL_ONLY_XATTR_NAME, "1", 1, 0);
    }
}

} // namespace

bool FsdFilesystem::KnownToPhone(const std::string& rel) const {
    const std::string full = backing_ + "/" + rel;
    return MayHaveMark(full, FSD_RECORD_XATTR_NAME) && !HasMark(full, FSD_LOCAL_ONLY_XATTR_NAME);
}

int FsdFilesystem::RefuseUnserved(const HandUpResult& result, const std::string& rel, bool dir) {
    if (result.Outcome != HandUpResult::Kind::Local || result.OwnService || !KnownToPhone(rel)) {
        return 0;
    }
    HandUpOperation notice;
    notice.Type = FsdRequestType::OfflineRefused;
    notice.Path = Posix(rel);
    notice.IsDirectory = dir;
    broker_.Notify(notice);
    return EACCES;
}

int FsdFilesystem::RefuseNameUnserved(const HandUpResult& result, const std::string& rel,
                                      bool dir) const {
    if (result.Outcome != HandUpResult::Kind::Local || result.OwnService) {
        return 0;
    }
    const auto slash = rel.rfind('/');
    if (slash == std::string::npos) {
        return 0; // beside the phones' folders: the drive's own
    }
    const std::string_view name = std::string_view(rel).substr(slash + 1);
    if (dir ? PhoneCanHoldFolderName(name) : PhoneCanHoldName(name)) {
        return 0;
    }
    // The item lies in a phone's folder when a folder on its way carries the
    // service's record (the phone's own folder, a memory drive, a folder of
    // the phone; one that cannot be told counts as one).
    for (std::size_t end = rel.find('/'); end != std::string::npos; end = rel.find('/', end + 1)) {
        if (MayHaveMark(backing_ + "/" + rel.substr(0, end), FSD_RECORD_XATTR_NAME)) {
            return EINVAL;
        }
    }
    return 0;
}

void FsdFilesystem::MkDir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
    const auto path = EntryPathFor(req, parent, name, EACCES);
    if (!path) {
        return;
    }
    struct stat st {};
    if (::fstatat(backingFd_, path->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        fuse_reply_err(req, EEXIST);
        return;
    }
    if (!Permits(req, parent, MayCreateIn)) {
        return;
    }
    HandUpOperation op;
    op.Type = FsdRequestType::CreateOrOpen;
    op.Path = Posix(*path);
    op.IsDirectory = true;
    const std::string entry = name;
    const pid_t caller = fuse_req_ctx(req)->pid;
    const std::uint64_t epoch = broker_.ServiceEpoch();
    HandUpFor(
        req, caller, op,
        [this, req, parent, entry, rel = *path, mode, caller, epoch](const HandUpResult& r) {
            if (int e = r.Errno() ? r.Errno() : RefuseNameUnserved(r, rel, true)) {
                fuse_reply_err(req, e);
                return;
            }
            struct stat made {};
            watcher_.Expect(parent, entry, IN_CREATE);
            if (::mkdirat(backingFd_, rel.c_str(), mode) != 0) {
                const int e = errno;
                watcher_.Unexpect(parent, entry, IN_CREATE);
                if (r.Outcome == HandUpResult::Kind::Answered) {
                    HandUpCreateFailed(rel, true, caller);
                }
                fuse_reply_err(req, e);
                return;
            }
            // The service made the folder on the phone just now and may say
            // that its (empty) listing stands: names missing in it are then
            // answered here.
            NoteListing(rel, epoch, r);
            if (::fstatat(backingFd_, rel.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0) {
                fuse_reply_err(req, errno);
                return;
            }
            GiveMadeMode(-1, rel, mode, made);
            ReplyEntry(req, Entry(parent, entry.c_str(), made));
        },
        [this, rel = *path, mode, caller] {
            struct stat made {};
            if (::mkdirat(backingFd_, rel.c_str(), mode) != 0) {
                HandUpCreateFailed(rel, true, caller);
            } else if (::fstatat(backingFd_, rel.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
                GiveMadeMode(-1, rel, mode, made);
            }
        });
}

void FsdFilesystem::Unlink(fuse_req_t req, fuse_ino_t parent, const char* name, bool dir) {
    const auto path = EntryPathFor(req, parent, name);
    if (!path) {
        return;
    }
    struct stat st {};
    if (const int e = StatShown(*path, st)) {
        fuse_reply_err(req, e);
        return;
    }
    if (dir != S_ISDIR(st.st_mode)) {
        fuse_reply_err(req, dir ? ENOTDIR : EISDIR);
        return;
    }
    if (!Permits(req, parent, [&st](FsdCaller& c, const struct stat& folder) {
            return MayDelete(c, folder, st);
        })) {
        return;
    }
    if (dir) {
        // A folder that is not empty here is never deleted on the phone.
        if (int e = CheckEmptyFolder(backingFd_, *path)) {
            fuse_reply_err(req, e);
            return;
        }
    }
    HandUpOperation op;
    op.Type = FsdRequestType::Delete;
    op.Path = Posix(*path);
    const std::string entry = name;
    const int flags = dir ? AT_REMOVEDIR : 0;
    // forUser: the user's call learns of it from the answer; else (the call
    // ended before the service's answer) the kernel is told by the watcher.
    auto local = [this, parent, entry, rel = *path, flags](bool forUser) {
        if (forUser) {
            watcher_.Expect(parent, entry, IN_DELETE);
        }
        if (::unlinkat(backingFd_, rel.c_str(), flags) != 0) {
            const int e = errno;
            watcher_.Unexpect(parent, entry, IN_DELETE);
            return e;
        }
        // An open file keeps working for those who hold it.
        nodes_.Unlinked(parent, entry);
        listings_.Forget(rel);
        return 0;
    };
    // Without a service an item the phone knows stays: the phone would
    // keep it, and bring it back.
    HandUpThenDo(req, op, std::move(local), [this, rel = *path, dir](const HandUpResult& r) {
        return RefuseUnserved(r, rel, dir);
    });
}

namespace {

// Renames from to to in the backing folder: 0 or the errno. A backing file
// system that knows no RENAME_NOREPLACE (fuse2fs) gets a plain rename onto
// a name found free: the name was checked before the move was handed up,
// and the kernel holds both folders of the move all the while.
int RenameInBacking(int backingFd, const std::string& from, const std::string& to,
                    unsigned int flags) {
    if (::renameat2(backingFd, from.c_str(), backingFd, to.c_str(), flags) == 0) {
        return 0;
    }
    if (errno != EINVAL || flags != RENAME_NOREPLACE) {
        return errno;
    }
    struct stat st {};
    if (::fstatat(backingFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(backingFd, from.c_str(), backingFd, to.c_str()) == 0 ? 0 : errno;
}

} // namespace

void FsdFilesystem::Rename(fuse_req_t req, fuse_ino_t parent, const char* name,
                           fuse_ino_t newParent, const char* newName, unsigned int flags) {
    if (!FitsDriveName(name) || !FitsDriveName(newName)) {
        fuse_reply_err(req, ENAMETOOLONG);
        return;
    }
    if (!IsAcceptableEntryName(name) || !IsAcceptableEntryName(newName) ||
        (flags & RENAME_EXCHANGE) != 0) {
        // The phone has no exchange of two names.
        fuse_reply_err(req, EINVAL);
        return;
    }
    const auto from = PathOf(parent, name);
    const auto to = PathOf(newParent, newName);
    if (!from || !to || IsServiceFolderPath(*from)) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (IsServiceFolderPath(*to)) {
        fuse_reply_err(req, EACCES);
        return;
    }
    struct stat src {};
    if (const int e = StatShown(*from, src)) {
        fuse_reply_err(req, e);
        return;
    }
    struct stat dst {};
    const bool replaces = StatShown(*to, dst) == 0;
    struct stat oldFolder {};
    struct stat newFolder {};
    int refused = StatNode(parent, nullptr, oldFolder);
    if (refused == 0) {
        refused = StatNode(newParent, nullptr, newFolder);
    }
    if (refused == 0) {
        FsdCaller who = CallerOf(req);
        refused = MayRename(who, oldFolder, src, newFolder, replaces ? &dst : nullptr,
                            parent == newParent);
    }
    if (refused != 0) {
        fuse_reply_err(req, refused);
        return;
    }
    if (replaces) {
        int e = 0;
        if (flags & RENAME_NOREPLACE) {
            e = EEXIST;
        } else if (S_ISDIR(src.st_mode) && !S_ISDIR(dst.st_mode)) {
            e = ENOTDIR;
        } else if (!S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
            e = EISDIR;
        } else if (S_ISDIR(dst.st_mode)) {
            e = CheckEmptyFolder(backingFd_, *to);
        }
        if (e != 0) {
            fuse_reply_err(req, e);
            return;
        }
    }
    HandUpOperation op;
    op.Type = FsdRequestType::RenameOrMove;
    op.Path = Posix(*from);
    op.NewPath = Posix(*to);
    auto carried = std::make_shared<CarriedRecord>();
    auto local = [this, parent, oldName = std::string(name), newParent,
                  newEntry = std::string(newName), oldRel = *from, newRel = *to, flags,
                  carried](bool forUser) {
        if (forUser) {
            watcher_.Expect(parent, oldName, IN_MOVED_FROM);
            watcher_.Expect(newParent, newEntry, IN_MOVED_TO);
        }
        if (const int e = RenameInBacking(backingFd_, oldRel, newRel, flags); e != 0) {
            watcher_.Unexpect(parent, oldName, IN_MOVED_FROM);
            watcher_.Unexpect(newParent, newEntry, IN_MOVED_TO);
            return e;
        }
        if (carried->carry) {
            TakeOver(backing_ + "/" + newRel, *carried);
        }
        nodes_.Moved(parent, oldName, newParent, newEntry);
        // What was listed under either name is another folder now.
        listings_.Forget(oldRel);
        listings_.Forget(newRel);
        return 0;
    };
    // Without a service an item the phone knows keeps its name, and a
    // folder it knows is not replaced; a file saved over one it knows takes
    // over that file's record: the new content is an edit of it.
    auto check = [this, from = *from, to = *to, srcDir = S_ISDIR(src.st_mode),
                  carried](const HandUpResult& r) {
        if (int e = RefuseNameUnserved(r, to, srcDir)) {
            return e;
        }
        if (int e = RefuseUnserved(r, from, srcDir)) {
            return e;
        }
        if (r.Outcome != HandUpResult::Kind::Local || r.OwnService) {
            return 0;
        }
        if (srcDir) {
            return RefuseUnserved(r, to, true);
        }
        *carried = RecordToCarry(backing_ + "/" + to);
        return 0;
    };
    HandUpThenDo(req, op, std::move(local), std::move(check));
}

} // namespace kestrune::fsd
