// The session of the file system, the hand-up of one operation, and the
// operations on nodes and their attributes.
#include "platform/fsd/daemon/FsdFilesystem.h"

#include "platform/fsd/FsdNames.h"
#include "platform/fsd/FsdRecordValue.h"
#include "platform/fsd/FsdServiceAttributes.h"
#include "platform/fsd/FsdServiceFolder.h"
#include "platform/fsd/daemon/FsdAccessAcl.h"
#include "platform/fsd/daemon/FsdAttributeNames.h"
#include "platform/fsd/daemon/FsdAttributeRoom.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace kestrune::fsd {

namespace {

// statfs's f_type of a file system served through FUSE.
constexpr long kFuseSuperMagic = 0x65735546;

FsdFilesystem& Self(fuse_req_t req) {
    return *static_cast<FsdFilesystem*>(fuse_req_userdata(req));
}

// What an operation throws fails it with EIO; the daemon's error output
// says why.
template <typename F> void Guarded(fuse_req_t req, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrunefsd: an operation failed: %s\n", e.what());
        fuse_reply_err(req, EIO);
    } catch (...) {
        std::fprintf(stderr, "kestrunefsd: an operation failed\n");
        fuse_reply_err(req, EIO);
    }
}

fuse_lowlevel_ops Operations() {
    fuse_lowlevel_ops ops{};
    ops.init = [](void* self, fuse_conn_info* conn) {
        static_cast<FsdFilesystem*>(self)->Init(conn);
    };
    ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
        Guarded(req, [&] { Self(req).Lookup(req, parent, name); });
    };
    ops.forget = [](fuse_req_t req, fuse_ino_t ino, uint64_t n) {
        Self(req).Forget(ino, n);
        fuse_reply_none(req);
    };
    ops.forget_multi = [](fuse_req_t req, size_t count, fuse_forget_data* forgets) {
        for (size_t i = 0; i < count; ++i) {
            Self(req).Forget(forgets[i].ino, forgets[i].nlookup);
        }
        fuse_reply_none(req);
    };
    ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).GetAttr(req, ino, fi); });
    };
    ops.setattr = [](fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet,
                     fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).SetAttr(req, ino, attr, toSet, fi); });
    };
    ops.access = [](fuse_req_t req, fuse_ino_t ino, int mask) {
        Guarded(req, [&] { Self(req).Access(req, ino, mask); });
    };
    ops.readlink = [](fuse_req_t req, fuse_ino_t ino) {
        Guarded(req, [&] { Self(req).ReadLink(req, ino); });
    };
    ops.mknod = [](fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) {
        fuse_reply_err(req, EPERM);
    };
    ops.symlink = [](fuse_req_t req, const char*, fuse_ino_t, const char*) {
        fuse_reply_err(req, EPERM);
    };
    ops.link = [](fuse_req_t req, fuse_ino_t, fuse_ino_t, const char*) {
        fuse_reply_err(req, EPERM);
    };
    ops.mkdir = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
        Guarded(req, [&] { Self(req).MkDir(req, parent, name, mode); });
    };
    ops.unlink = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
        Guarded(req, [&] { Self(req).Unlink(req, parent, name, false); });
    };
    ops.rmdir = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
        Guarded(req, [&] { Self(req).Unlink(req, parent, name, true); });
    };
    ops.rename = [](fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent,
                    const char* newName, unsigned int flags) {
        Guarded(req, [&] { Self(req).Rename(req, parent, name, newParent, newName, flags); });
    };
    ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).Open(req, ino, fi); });
    };
    ops.create = [](fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                    fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).Create(req, parent, name, mode, fi); });
    };
    ops.read = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).Read(req, ino, size, off, fi); });
    };
    ops.write_buf = [](fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t off,
                       fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).WriteBuf(req, ino, in, off, fi); });
    };
    ops.flush = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).Flush(req, ino, fi); });
    };
    ops.release = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).Release(req, ino, fi); });
    };
    ops.fsync = [](fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).FSync(req, ino, datasync, fi); });
    };
    ops.fallocate = [](fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length,
                       fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).FAllocate(req, ino, mode, offset, length, fi); });
    };
    ops.opendir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).OpenDir(req, ino, fi); });
    };
    ops.readdir = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).ReadDir(req, ino, size, off, fi, false); });
    };
    ops.readdirplus = [](fuse_req_t req, fuse_ino_t ino, size_t size, off_t off,
                         fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).ReadDir(req, ino, size, off, fi, true); });
    };
    ops.releasedir = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).ReleaseDir(req, ino, fi); });
    };
    ops.fsyncdir = [](fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
        Guarded(req, [&] { Self(req).FSyncDir(req, ino, datasync, fi); });
    };
    ops.statfs = [](fuse_req_t req, fuse_ino_t ino) {
        Guarded(req, [&] { Self(req).StatFs(req, ino); });
    };
    ops.setxattr = [](fuse_req_t req, fuse_ino_t ino, const char* name, const char* value,
                      size_t size, int flags) {
        Guarded(req, [&] { Self(req).SetXattr(req, ino, name, value, size, flags); });
    };
    ops.getxattr = [](fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
        Guarded(req, [&] { Self(req).GetXattr(req, ino, name, size); });
    };
    ops.listxattr = [](fuse_req_t req, fuse_ino_t ino, size_t size) {
        Guarded(req, [&] { Self(req).ListXattr(req, ino, size); });
    };
    ops.removexattr = [](fuse_req_t req, fuse_ino_t ino, const char* name) {
        Guarded(req, [&] { Self(req).RemoveXattr(req, ino, name); });
    };
    return ops;
}

// Only the "user." namespace is the drive's; the kernel's own (security,
// system ACLs, trusted) is not supported here.
bool IsUserAttribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0;
}

// The names under which the kernel passes a file's access list and a
// folder's default list.
bool IsAcl(const char* name) {
    return std::strcmp(name, ACCESS_ACL_NAME) == 0 ||
           std::strcmp(name, "system.posix_acl_default") == 0;
}

} // namespace

FsdFilesystem::FsdFilesystem(FsdBroker& broker, std::string backing, int backingFd)
    : broker_(broker), backing_(std::move(backing)), backingFd_(backingFd),
      watcher_(backing_, nodes_) {}

FsdFilesystem::~FsdFilesystem() {
    Quiesce();
    Unmount();
    if (se_ != nullptr) {
        fuse_session_destroy(se_);
        se_ = nullptr;
    }
}

bool FsdFilesystem::Mount(const std::string& mountPoint) {
    const fuse_lowlevel_ops ops = Operations();
    char arg0[] = "kestrunefsd";
    char argO[] = "-o";
    // No default_permissions: the kernel would ask for the folder's
    // attributes again after every change in it. The daemon checks each
    // operation itself (FsdPermissions.h) before anything is handed up.
    char argOpts[] = "fsname=kestrunefsd,subtype=kestrunefsd";
    char* argv[] = {arg0, argO, argOpts, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    se_ = fuse_session_new(&args, &ops, sizeof ops, this);
    fuse_opt_free_args(&args); // the session copied what it needs
    if (se_ == nullptr) {
        std::fprintf(stderr, "kestrunefsd: cannot set up the file system\n");
        return false;
    }
    if (fuse_session_mount(se_, mountPoint.c_str()) != 0) {
        std::fprintf(stderr, "kestrunefsd: cannot mount %s\n", mountPoint.c_str());
        fuse_session_destroy(se_);
        se_ = nullptr;
        return false;
    }
    mounted_ = true;
    return true;
}

int FsdFilesystem::RunLoop() {
    work_.Start(4);
    broker_.SetExecutor([this](std::function<void()> w) { work_.Post(std::move(w)); });
    watcher_.Start(se_);
    fuse_loop_config* cfg = fuse_loop_cfg_create();
    // Workers never wait for the service; these are for the backing folder.
    fuse_loop_cfg_set_max_threads(cfg, 64);
    const int rc = fuse_session_loop_mt(se_, cfg);
    fuse_loop_cfg_destroy(cfg);
    return rc;
}

void FsdFilesystem::Quiesce() {
    // Nothing may finish an operation of this file system once it is gone.
    broker_.Detach();
    work_.Stop();
    watcher_.Stop();
    handles_.FreeAll();
}

void FsdFilesystem::Exit() {
    if (se_ != nullptr) {
        fuse_session_exit(se_);
    }
}

void FsdFilesystem::Unmount() {
    std::lock_guard<std::mutex> lock(mountMutex_);
    if (se_ != nullptr && mounted_) {
        fuse_session_unmount(se_);
        mounted_ = false;
    }
}

void FsdFilesystem::Init(fuse_conn_info* conn) {
    // Every write goes through to the backing folder at once: the service
    // uploads what is there when the file is closed.
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    if (conn->capable & FUSE_CAP_SPLICE_WRITE) {
        conn->want |= FUSE_CAP_SPLICE_WRITE;
    }
    // Every part of a listing carries each entry's attributes, not only the
    // first: a program that lists a folder and then looks at each entry
    // (find, a file manager) then asks nothing more per entry. Not over a
    // backing folder served by FUSE itself (fuse2fs), where looking an
    // entry up scans its folder: there only as the kernel asks.
    struct statfs backing {};
    const bool fuseBacking =
        ::fstatfs(backingFd_, &backing) == 0 && backing.f_type == kFuseSuperMagic;
    if (!fuseBacking)
        conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    everyPartPlus_ = !fuseBacking;
    watcher_.SetExpireOnly((conn->capable & FUSE_CAP_EXPIRE_ONLY) != 0);
}

// --- hand-up ---

void FsdFilesystem::HandUpFor(fuse_req_t req, pid_t caller, const HandUpOperation& op, Then then,
                              FsdBroker::Late late, bool lookup) {
    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending_[req] = call;
    }
    // Registered before the hand-up: the answer may come at once, and req
    // must not be touched after it was answered.
    fuse_req_interrupt_func(req, &FsdFilesystem::OnInterrupt, this);
    // The engine may write into the backing folder while it serves a folder
    // listing or the open of a file (a download); neither holds a folder
    // lock in the kernel, so the new entries can be waited for too.
    const bool waitForEntries =
        !lookup && (op.Type == FsdRequestType::FolderQuery ||
                    (op.Type == FsdRequestType::CreateOrOpen && op.OpenExisting));
    HandUpOperation handed = op;
    handed.MayWait = waitForEntries;
    auto settle = [this, req, call, waitForEntries, then = std::move(then)](HandUpResult r) {
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            const auto it = pending_.find(req);
            if (it != pending_.end() && it->second == call) {
                pending_.erase(it);
            }
        }
        if (r.Outcome == HandUpResult::Kind::Answered) {
            // What the engine wrote while serving it is what the user sees.
            watcher_.Sync(waitForEntries);
        }
        Guarded(req, [&] { then(r); });
    };
    const std::uint64_t token = broker_.HandUp(handed, caller, std::move(settle), std::move(late));
    if (token == 0) {
        return; // settled and answered already
    }
    bool interrupted = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        const auto it = pending_.find(req);
        if (it != pending_.end() && it->second == call) {
            call->Token = token;
            interrupted = call->Interrupted;
        }
    }
    if (interrupted) {
        broker_.Cancel(token);
    }
}

void FsdFilesystem::HandUpThenDo(fuse_req_t req, const HandUpOperation& op,
                                 std::function<int(bool forUser)> local,
                                 std::function<int(const HandUpResult&)> check) {
    HandUpFor(
        req, fuse_req_ctx(req)->pid, op,
        [req, local, check = std::move(check)](const HandUpResult& r) {
            int e = r.Errno();
            if (e == 0 && check) {
                e = check(r);
            }
            if (e == 0) {
                e = local(true);
            }
            fuse_reply_err(req, e);
        },
        [local] { local(false); });
}

void FsdFilesystem::OnInterrupt(fuse_req_t req, void* self) {
    static_cast<FsdFilesystem*>(self)->Interrupted(req);
}

void FsdFilesystem::Interrupted(fuse_req_t req) {
    std::uint64_t token = 0;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        const auto it = pending_.find(req);
        if (it == pending_.end()) {
            return; // answered meanwhile
        }
        token = it->second->Token;
        it->second->Interrupted = true;
    }
    if (token != 0) {
        broker_.Cancel(token);
    }
}

// --- nodes ---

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
        int r = 0;
        if (fd >= 0) {
            r = ::ftruncate(fd, attr->st_size);
        } else {
            const int t = ::openat(backingFd_, rel, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            r = t < 0 ? -1 : ::ftruncate(t, attr->st_size);
            const int e = errno;
            if (t >= 0) {
                ::close(t);
            }
            errno = e;
        }
        if (r != 0) {
            fuse_reply_err(req, errno);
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

// --- extended attributes ---

std::optional<std::string> FsdFilesystem::FullPathOf(fuse_ino_t ino) const {
    const auto path = PathOf(ino);
    if (!path) {
        return std::nullopt;
    }
    return *path == "." ? backing_ : backing_ + "/" + *path;
}

std::optional<std::string> FsdFilesystem::AttributePathFor(fuse_req_t req, fuse_ino_t ino,
                                                           const char* name, bool write) {
    if (!IsUserAttribute(name)) {
        fuse_reply_err(req, EOPNOTSUPP);
        return std::nullopt;
    }
    auto full = FullPathOf(ino);
    if (!full) {
        fuse_reply_err(req, ENOENT);
        return std::nullopt;
    }
    const auto use = [write](FsdCaller& c, const struct stat& st) {
        return MayUseUserAttribute(c, st, write);
    };
    if (!Permits(req, ino, use)) {
        return std::nullopt;
    }
    return full;
}

void FsdFilesystem::SetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value,
                             size_t size, int flags) {
    if (std::strcmp(name, ACCESS_ACL_NAME) == 0) {
        SetAccessAcl(req, ino, value, size);
        return;
    }
    const auto full = AttributePathFor(req, ino, name, true);
    if (!full) {
        return;
    }
    if (std::strcmp(name, FSD_KEPT_MODE_XATTR_NAME) == 0) {
        fuse_reply_err(req, EPERM); // the mode is changed by chmod
        return;
    }
    if (std::strcmp(name, FSD_RECORD_XATTR_NAME) == 0 && !IsRecordValue(value, size)) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    struct statvfs volume {};
    if (::fstatvfs(backingFd_, &volume) == 0 &&
        !LeavesRoomForRecord(*full, name, size, volume.f_bsize)) {
        fuse_reply_err(req, ENOSPC);
        return;
    }
    fuse_reply_err(req, ::lsetxattr(full->c_str(), name, value, size, flags) == 0 ? 0 : errno);
}

void FsdFilesystem::SetAccessAcl(fuse_req_t req, fuse_ino_t ino, const char* value, size_t size) {
    const auto permissions = PermissionsOfPlainAcl(value, size);
    if (!permissions) {
        fuse_reply_err(req, EOPNOTSUPP); // a list the mode cannot say
        return;
    }
    const auto path = PathOf(ino);
    struct stat st {};
    if (!path) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    if (const int e = StatShown(*path, st)) {
        fuse_reply_err(req, e);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        fuse_reply_err(req, EOPNOTSUPP);
        return;
    }
    // A list is set as a change of mode, with its rules.
    FsdAttributeChange change;
    change.Mode = true;
    change.NewMode = (st.st_mode & 07000) | *permissions;
    mode_t mode = change.NewMode;
    FsdCaller caller = CallerOf(req);
    if (int e = MaySetAttributes(caller, st, change, &mode)) {
        fuse_reply_err(req, e);
        return;
    }
    if (const int e = SetShownMode(-1, FullPath(*path), mode)) {
        fuse_reply_err(req, e);
        return;
    }
    // The kernel keeps the mode it knew across a set attribute: it asks
    // again.
    fuse_lowlevel_notify_inval_inode(se_, ino, -1, 0);
    struct stat after = st;
    after.st_mode = (st.st_mode & S_IFMT) | mode;
    if (S_ISDIR(st.st_mode) && MayHaveLostSearch(st, after)) {
        watcher_.ExpireChildren(ino);
    }
    fuse_reply_err(req, 0);
}

void FsdFilesystem::GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
    const auto full = AttributePathFor(req, ino, name, false);
    if (!full) {
        return;
    }
    if (std::strcmp(name, FSD_KEPT_MODE_XATTR_NAME) == 0) {
        fuse_reply_err(req, ENODATA); // the mode is shown as the mode
        return;
    }
    std::vector<char> value(size);
    const ssize_t n = ::lgetxattr(full->c_str(), name, size > 0 ? value.data() : nullptr, size);
    if (n < 0) {
        fuse_reply_err(req, errno);
    } else if (size == 0) {
        fuse_reply_xattr(req, static_cast<size_t>(n));
    } else {
        fuse_reply_buf(req, value.data(), static_cast<size_t>(n));
    }
}

void FsdFilesystem::ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
    const auto full = FullPathOf(ino);
    if (!full) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    std::vector<char> all;
    if (const int e = ListAttributeNames(*full, all); e != 0) {
        fuse_reply_err(req, e);
        return;
    }
    std::vector<char> names;
    for (std::size_t i = 0; i < all.size();) {
        const char* name = all.data() + i;
        const std::size_t len = ::strnlen(name, all.size() - i);
        if (IsUserAttribute(name) && !IsServiceAttribute(std::string_view(name, len))) {
            names.insert(names.end(), name, name + len);
            names.push_back('\0');
        }
        i += len + 1;
    }
    if (size == 0) {
        fuse_reply_xattr(req, names.size());
    } else if (names.size() > size) {
        fuse_reply_err(req, ERANGE);
    } else {
        fuse_reply_buf(req, names.data(), names.size());
    }
}

void FsdFilesystem::RemoveXattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
    if (IsAcl(name)) {
        // The drive keeps no lists: there is none to remove, the mode stays
        // (cp -a removes a folder's default list after setting its mode).
        fuse_reply_err(req, nodes_.Path(ino) ? 0 : ENOENT);
        return;
    }
    const auto full = AttributePathFor(req, ino, name, true);
    if (!full) {
        return;
    }
    if (std::strcmp(name, FSD_KEPT_MODE_XATTR_NAME) == 0) {
        fuse_reply_err(req, ENODATA);
        return;
    }
    // The record is replaced, never taken away, through the mount.
    if (std::strcmp(name, FSD_RECORD_XATTR_NAME) == 0) {
        const bool has = ::lgetxattr(full->c_str(), name, nullptr, 0) >= 0;
        fuse_reply_err(req, has ? EPERM : errno);
        return;
    }
    fuse_reply_err(req, ::lremovexattr(full->c_str(), name) == 0 ? 0 : errno);
}

} // namespace kestrune::fsd
