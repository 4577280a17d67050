// The operations on names and folders: mkdir, unlink and rmdir, rename, and
// the listing of a folder. Each is checked against the backing folder first,
// so that the phone is never asked for what cannot then be done locally,
// handed up, and done locally once the service agreed.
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
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrune::fsd {

namespace {

// Whether the folder st was read of changed so shortly before that a change
// right after could carry the same times (where the file system's clock
// ticks coarsely): a listing of it is not kept, since a later look at the
// folder could not tell it changed.
bool ChangedLately(const struct stat& st) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const double age = static_cast<double>(now.tv_sec - st.st_ctim.tv_sec) +
                       static_cast<double>(now.tv_nsec - st.st_ctim.tv_nsec) / 1e9;
    return age < 0.05;
}

bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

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

std::string Posix(const std::string& rel) {
    return rel == "." ? std::string("/") : "/" + rel;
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

bool FsdFilesystem::StatEntry(FsdDirHandle* d, const std::string& folder, FsdDirEntry& e) const {
    // Looked up in the listed folder itself, not by its path.
    if (::fstatat(::dirfd(d->Dir), e.Name.c_str(), &e.St, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    ShowKeptMode(e.St, -1, FullPath(folder.empty() ? e.Name : folder + "/" + e.Name));
    return true;
}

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

void FsdFilesystem::OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    const auto path = PathOf(ino);
    if (!path) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (!Permits(req, ino,
                 [](FsdCaller& c, const struct stat& st) { return MayOpen(c, st, O_RDONLY); })) {
        return;
    }
    // Nothing to list before the service's listing is due.
    if (ListingStands(*path)) {
        OpenDirLocally(req, ino, *path, *fi);
        return;
    }
    // Handed up here and never from readdir: a waiting opendir holds no
    // folder lock in the kernel.
    HandUpOperation op;
    op.Type = FsdRequestType::FolderQuery;
    op.Path = Posix(*path);
    const std::uint64_t epoch = broker_.ServiceEpoch();
    HandUpFor(req, fuse_req_ctx(req)->pid, op,
              [this, req, ino, rel = *path, info = *fi, epoch](const HandUpResult& r) {
                  NoteListing(rel == "." ? std::string() : rel, epoch, r);
                  if (int e = r.Errno()) {
                      fuse_reply_err(req, e);
                      return;
                  }
                  OpenDirLocally(req, ino, rel, info);
              });
}

void FsdFilesystem::OpenDirLocally(fuse_req_t req, fuse_ino_t ino, const std::string& rel,
                                   fuse_file_info info) {
    const int fd =
        ::openat(backingFd_, rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        fuse_reply_err(req, errno);
        return;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int e = errno;
        ::close(fd);
        fuse_reply_err(req, e);
        return;
    }
    auto* h = new FsdDirHandle(dir);
    h->OpenedAt = std::chrono::steady_clock::now();
    const bool stated = StatShown(fd, h->AtOpen) == 0;
    // The kernel keeps what it is given of the listing, and lists from it
    // again while the folder is as it was when last listed whole and every
    // entry of that listing still stands in the kernel with its attributes
    // (changes to those the watcher tells the kernel of). A folder it
    // cannot watch is listed afresh each time.
    const auto within = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(KEPT_SECONDS - 1));
    const bool watched = watcher_.Watching(ino);
    watcher_.Watch(ino);
    h->Whole = stated && watched && !ChangedLately(h->AtOpen);
    info.cache_readdir = 1;
    info.keep_cache = h->Whole && nodes_.ListingHolds(ino, h->AtOpen, within, h->OpenedAt) ? 1 : 0;
    info.fh = handles_.Add(h);
    if (fuse_reply_open(req, &info) != 0) {
        handles_.Free(h); // the caller is gone; no releasedir follows
    }
}

namespace {

// Reads the folder's next entry to the end of d->Ahead; false at its end
// (*error then holds errno: 0 at the end proper).
bool ReadOne(FsdDirHandle* d, int* error) {
    errno = 0;
    const dirent* e = ::readdir(d->Dir);
    if (e == nullptr) {
        *error = errno;
        return false;
    }
    FsdDirEntry entry;
    entry.Name = e->d_name;
    entry.Ino = e->d_ino;
    entry.Type = e->d_type;
    entry.Next = e->d_off;
    d->Ahead.push_back(std::move(entry));
    return true;
}

} // namespace

void FsdFilesystem::ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
                            fuse_file_info* fi, bool plus) {
    FsdDirHandle* d = DirHandleOf(fi);
    if (d == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    // Held until the work is done, answer included: a release of the
    // handle waits for it (ReleaseDir).
    std::lock_guard<std::mutex> lock(d->Mutex);
    std::vector<char> buf(size);
    std::size_t rem = size;
    int error = 0;
    char* p = buf.data();
    if (off != d->Offset) {
        ::seekdir(d->Dir, off);
        d->Ahead.clear();
        d->Offset = off;
        d->Whole = false;
    }
    // Entries given with their attributes stand in the kernel for
    // lookups: only to a caller who may search the folder.
    bool searchable = true;
    if (plus) {
        FsdCaller who = CallerOf(req);
        searchable = MayAccess(who, d->AtOpen, MAY_EXECUTE) == 0;
    }
    d->Whole = d->Whole && plus && searchable;
    const auto base = nodes_.Path(ino);
    // A phone's folder holds the service's own folder, never shown.
    const bool phoneFolder = base && !base->empty() && base->find('/') == std::string::npos;
    // What the watcher vouches for here is asked once for the part, as
    // Entry asks it per lookup, before any entry of it is looked at.
    bool vouchesFiles = false, vouchesFolders = false;
    if (plus) {
        vouchesFiles = watcher_.Vouches(ino, false);
        vouchesFolders = watcher_.Vouches(ino, true);
        watcher_.Watch(ino);
        // Attributes looked at ahead stand only if nothing in the folder
        // changed since. Any waiting entry may hold them: the first one's
        // look may have failed (a name removed meanwhile) while the rest
        // were looked at.
        const bool anyStated = std::any_of(d->Ahead.begin(), d->Ahead.end(),
                                           [](const FsdDirEntry& e) { return e.Stated; });
        if (anyStated) {
            watcher_.Sync();
            if (!vouchesFiles || watcher_.Changes(ino) != d->AheadChanges) {
                for (FsdDirEntry& e : d->Ahead) {
                    e.Stated = false;
                }
            }
        }
    }
    std::size_t given = 0;
    bool more = false;
    for (;;) {
        if (d->Ahead.empty() && !ReadOne(d, &error)) {
            if (error != 0 && rem != size) {
                error = 0; // this part goes; the next request meets it again
            } else if (error == 0 && d->Whole) {
                nodes_.Listed(ino, d->AtOpen, d->OpenedAt);
            }
            break;
        }
        FsdDirEntry& e = d->Ahead.front();
        if (phoneFolder && e.Name == FSD_SERVICE_FOLDER_NAME) {
            d->Offset = e.Next;
            d->Ahead.pop_front();
            continue;
        }
        std::size_t used = 0;
        if (plus) {
            fuse_entry_param entry{};
            entry.attr.st_ino = e.Ino;
            entry.attr.st_mode = static_cast<mode_t>(DTTOIF(e.Type));
            // The listing gives the kernel each entry's node and attributes
            // at once (ls -l then asks for nothing more). Each entry is
            // looked up in the listed folder itself, not by its path.
            if (base && searchable && IsAcceptableEntryName(e.Name.c_str()) &&
                (e.Stated || StatEntry(d, *base, e))) {
                entry = VouchedEntry(ino, e.Name.c_str(), e.St,
                                     S_ISDIR(e.St.st_mode) ? vouchesFolders : vouchesFiles);
            }
            e.Stated = false;
            d->Whole =
                d->Whole && (entry.entry_timeout == KEPT_SECONDS || IsDotOrDotDot(e.Name.c_str()));
            used = fuse_add_direntry_plus(req, p, rem, e.Name.c_str(), &entry, e.Next);
            if (used > rem) {
                if (entry.ino != 0) {
                    Forget(entry.ino, 1); // not given to the kernel after all
                }
                more = true;
                break;
            }
        } else {
            struct stat st {};
            st.st_ino = e.Ino;
            st.st_mode = static_cast<mode_t>(DTTOIF(e.Type));
            used = fuse_add_direntry(req, p, rem, e.Name.c_str(), &st, e.Next);
            if (used > rem) {
                break;
            }
        }
        p += used;
        rem -= used;
        d->Offset = e.Next;
        d->Ahead.pop_front();
        ++given;
    }
    if (error != 0) {
        fuse_reply_err(req, error);
        return;
    }
    fuse_reply_buf(req, buf.data(), size - rem);
    // While the caller works through this part, the attributes of as many
    // entries as it held are looked at for the next request (in a watched
    // folder only, where a change meanwhile is seen and they are looked at
    // again). Not where the kernel asks for attributes only now and then
    // (over fuse2fs): the next part would mostly come without them.
    if (more && base && searchable && vouchesFiles && everyPartPlus_) {
        watcher_.Sync();
        d->AheadChanges = watcher_.Changes(ino);
        int ignored = 0;
        while (d->Ahead.size() < given && ReadOne(d, &ignored)) {
        }
        for (FsdDirEntry& e : d->Ahead) {
            e.Stated = IsAcceptableEntryName(e.Name.c_str()) && StatEntry(d, *base, e);
        }
    }
}

void FsdFilesystem::ReleaseDir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    FsdDirHandle* d = DirHandleOf(fi);
    if (d != nullptr) {
        // A listing still at work on the handle ends first.
        std::lock_guard<std::mutex> lock(d->Mutex);
    }
    handles_.Free(d);
    fuse_reply_err(req, 0);
}

void FsdFilesystem::FSyncDir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    FsdDirHandle* d = DirHandleOf(fi);
    if (d == nullptr) {
        fuse_reply_err(req, EBADF);
        return;
    }
    const int fd = ::dirfd(d->Dir);
    fuse_reply_err(req, (datasync ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno);
}

} // namespace kestrune::fsd
