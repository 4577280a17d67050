// The nodes of the mount: the lookup of a name (with the service's listing
// of its folder where the backing folder misses it), the attributes of a
// node as shown, and the checks of who may act on it.
#include "platform/fsd/daemon/FsdFilesystem.h"

#include "platform/fsd/FsdNames.h"
#include "platform/fsd/FsdServiceFolder.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>

namespace kestrune::fsd {

std::optional<std::string> FsdFilesystem::PathOf(fuse_ino_t ino) const {
    auto path = nodes_.Path(ino);
    if (path && path->empty()) {
        return std::string(".");
    }
    return path;
}

std::optional<std::string> FsdFilesystem::PathOf(fuse_ino_t parent, const char* name) const {
    return nodes_.ChildPath(parent, name);
}

std::optional<std::string> FsdFilesystem::EntryPathFor(fuse_req_t req, fuse_ino_t parent,
                                                       const char* name, int hidden) {
    // Before anything else looks at it, as a disk refuses it: the backing
    // folder might take a longer name without a word (fuse2fs) and damage
    // the image with it.
    if (!FitsDriveName(name)) {
        fuse_reply_err(req, ENAMETOOLONG);
        return std::nullopt;
    }
    if (!IsAcceptableEntryName(name)) {
        fuse_reply_err(req, EINVAL);
        return std::nullopt;
    }
    auto path = PathOf(parent, name);
    if (!path) {
        fuse_reply_err(req, ENOENT);
    } else if (IsServiceFolderPath(*path)) {
        fuse_reply_err(req, hidden);
        return std::nullopt;
    }
    return path;
}

fuse_entry_param FsdFilesystem::Entry(fuse_ino_t parent, const char* name, const struct stat& st) {
    // A folder watched only from now on may have changed since st was
    // read: its first entries get the short timeouts.
    const bool vouched = watcher_.Vouches(parent, S_ISDIR(st.st_mode));
    watcher_.Watch(parent);
    return VouchedEntry(parent, name, st, vouched);
}

fuse_entry_param FsdFilesystem::VouchedEntry(fuse_ino_t parent, const char* name,
                                             const struct stat& st, bool vouched) {
    fuse_entry_param e{};
    e.ino = nodes_.Remember(parent, name, st);
    e.attr = st;
    e.attr_timeout = vouched ? KEPT_SECONDS : CACHE_SECONDS;
    e.entry_timeout = e.attr_timeout;
    return e;
}

double FsdFilesystem::AttributeSeconds(fuse_ino_t ino) const {
    const NodeId parent = ino == ROOT_NODE ? ROOT_NODE : nodes_.Parent(ino);
    return parent != 0 && watcher_.Watching(parent) ? KEPT_SECONDS : CACHE_SECONDS;
}

void FsdFilesystem::ReplyEntry(fuse_req_t req, const fuse_entry_param& e) {
    if (fuse_reply_entry(req, &e) != 0 && e.ino != 0) {
        Forget(e.ino, 1); // the kernel never took it
    }
}

void FsdFilesystem::Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const auto path = EntryPathFor(req, parent, name);
    if (!path) {
        return;
    }
    const auto search = [](FsdCaller& c, const struct stat& dir) {
        return MayAccess(c, dir, MAY_EXECUTE);
    };
    if (!Permits(req, parent, search)) {
        return;
    }
    struct stat st {};
    if (const int e = StatShown(*path, st)) {
        if (e != ENOENT) {
            fuse_reply_err(req, e);
            return;
        }
        LookUpMissing(req, parent, name);
        return;
    }
    ReplyEntry(req, Entry(parent, name, st));
}

void FsdFilesystem::ReplyMissing(fuse_req_t req, fuse_ino_t parent) {
    watcher_.Watch(parent);
    fuse_entry_param e{};
    e.entry_timeout = CACHE_SECONDS;
    // A name missing by the service's listing stays missing in the kernel
    // no longer than the listing stands: once it is due, the next lookup of
    // the name must reach the daemon and have the folder listed again.
    if (const auto folder = nodes_.Path(parent); folder && !folder->empty()) {
        const auto left =
            listings_.Remaining(*folder, broker_.ServiceEpoch(), FsdListings::Clock::now());
        if (left > FsdListings::Clock::duration::zero()) {
            e.entry_timeout = std::min(CACHE_SECONDS, std::chrono::duration<double>(left).count());
        }
    }
    fuse_reply_entry(req, &e);
}

bool FsdFilesystem::ListingStands(const std::string& folder) const {
    return listings_.Stands(folder == "." ? std::string() : folder, broker_.ServiceEpoch(),
                            FsdListings::Clock::now());
}

void FsdFilesystem::LookUpMissing(fuse_req_t req, fuse_ino_t parent, const std::string& name) {
    const auto folder = nodes_.Path(parent);
    const std::uint64_t epoch = broker_.ServiceEpoch();
    // The drive's own top folder holds the phones' folders, which no
    // listing makes.
    if (!folder || folder->empty() || listings_.Stands(*folder, epoch, FsdListings::Clock::now())) {
        ReplyMissing(req, parent);
        return;
    }
    const bool joined =
        listings_.JoinQuery(*folder, [this, req, parent, name](const HandUpResult& r) {
            Guarded(req, [&] {
                if (r.Outcome == HandUpResult::Kind::Interrupted) {
                    LookUpMissing(req, parent, name); // the lookup that asked was, not this one
                } else {
                    LookUpAfterQuery(req, parent, name, r);
                }
            });
        });
    if (joined) {
        return;
    }
    HandUpOperation op;
    op.Type = FsdRequestType::FolderQuery;
    op.Path = "/" + *folder;
    HandUpFor(
        req, fuse_req_ctx(req)->pid, op,
        [this, req, parent, name, folder = *folder, epoch](const HandUpResult& r) {
            NoteListing(folder, epoch, r);
            for (auto& waiter : listings_.EndQuery(folder)) {
                waiter(r);
            }
            LookUpAfterQuery(req, parent, name, r);
        },
        {}, true);
}

void FsdFilesystem::LookUpAfterQuery(fuse_req_t req, fuse_ino_t parent, const std::string& name,
                                     const HandUpResult& r) {
    if (int e = r.Errno()) {
        fuse_reply_err(req, e);
        return;
    }
    const auto path = PathOf(parent, name.c_str());
    struct stat st {};
    const int e = path ? StatShown(*path, st) : ENOENT;
    if (e != 0) {
        if (e != ENOENT) {
            fuse_reply_err(req, e);
        } else {
            ReplyMissing(req, parent);
        }
        return;
    }
    ReplyEntry(req, Entry(parent, name.c_str(), st));
}

void FsdFilesystem::NoteListing(const std::string& folder, std::uint64_t epoch,
                                const HandUpResult& r) {
    // Only an answer of the service that asked for it, and nothing when the
    // service changed since the query went up.
    if (r.Outcome != HandUpResult::Kind::Answered || broker_.ServiceEpoch() != epoch) {
        return;
    }
    listings_.Listed(folder, epoch,
                     r.Status >= 0 ? r.ListingStands : std::chrono::milliseconds::zero(),
                     FsdListings::Clock::now());
}

void FsdFilesystem::Forget(fuse_ino_t ino, std::uint64_t n) {
    for (NodeId dir : nodes_.Forget(ino, n)) {
        watcher_.Unwatch(dir);
    }
}

std::string FsdFilesystem::FullPath(const std::string& rel) const {
    return rel.empty() || rel == "." ? backing_ : backing_ + "/" + rel;
}

int FsdFilesystem::StatShown(const std::string& rel, struct stat& st) const {
    if (::fstatat(backingFd_, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    ShowKeptMode(st, -1, FullPath(rel));
    return 0;
}

int FsdFilesystem::StatShown(int fd, struct stat& st) {
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    ShowKeptMode(st, fd, std::string());
    return 0;
}

void FsdFilesystem::GiveMadeMode(int fd, const std::string& rel, mode_t asked, struct stat& made) {
    // The set-ID bits as the backing folder gave them (a folder's from its
    // parent); the permissions and the sticky bit as asked.
    const mode_t shown = (made.st_mode & (S_ISUID | S_ISGID)) | (asked & (0777 | S_ISVTX));
    if (shown == (made.st_mode & 07777) && !IsKeptMode(shown, S_ISDIR(made.st_mode))) {
        return;
    }
    SetShownMode(fd, fd >= 0 ? std::string() : FullPath(rel), shown);
    if (fd >= 0) {
        StatShown(fd, made);
    } else {
        StatShown(rel, made);
    }
}

int FsdFilesystem::StatNode(fuse_ino_t ino, fuse_file_info* fi, struct stat& st) const {
    if (const FsdOpenFile* file = FileOf(fi)) {
        return StatShown(file->Fd, st);
    }
    const auto path = PathOf(ino);
    const int error = path ? StatShown(*path, st) : ENOENT;
    // A file deleted while open is still there for those who hold it.
    if (error == ENOENT) {
        if (auto open = nodes_.AnyOpenFile(ino)) {
            return StatShown(open->Fd, st);
        }
    }
    return error;
}

bool FsdFilesystem::Permits(fuse_req_t req, fuse_ino_t ino, const Check& check) {
    struct stat st {};
    int e = StatNode(ino, nullptr, st);
    if (e == 0) {
        FsdCaller caller = CallerOf(req);
        e = check(caller, st);
    }
    if (e != 0) {
        fuse_reply_err(req, e);
    }
    return e == 0;
}

void FsdFilesystem::GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    struct stat st {};
    if (int e = StatNode(ino, fi, st)) {
        fuse_reply_err(req, e);
        return;
    }
    nodes_.Told(ino, st);
    fuse_reply_attr(req, &st, AttributeSeconds(ino));
}

void FsdFilesystem::Access(fuse_req_t req, fuse_ino_t ino, int mask) {
    // The kernel asks so for chdir (with the caller's effective powers) and
    // for access(2) (root with its permitted powers): the two look alike
    // here, and the effective powers never allow more than the kernel would.
    const auto may = [mask](FsdCaller& c, const struct stat& st) {
        return mask == F_OK ? 0 : MayAccess(c, st, mask);
    };
    if (Permits(req, ino, may)) {
        fuse_reply_err(req, 0);
    }
}

} // namespace kestrune::fsd
