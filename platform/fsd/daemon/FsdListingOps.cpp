// The listing of a folder: its open (handed up as a folder query unless the
// service's listing of it stands), its entries with their attributes, and
// what the kernel may keep of it.
#include "platform/fsd/FsdServiceFolder.h"
#include "platform/fsd/daemon/FsdFilesystem.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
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

} // namespace

bool FsdFilesystem::StatEntry(FsdDirHandle* d, const std::string& folder, FsdDirEntry& e) const {
    // Looked up in the listed folder itself, not by its path.
    if (::fstatat(::dirfd(d->Dir), e.Name.c_str(), &e.St, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    ShowKeptMode(e.St, -1, FullPath(folder.empty() ? e.Name : folder + "/" + e.Name));
    return true;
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
