// The session of the file system, its table of operations, and the hand-up
// of one operation.
#include "platform/fsd/daemon/FsdFilesystem.h"

#include "platform/fsd/FsdNames.h"
#include "platform/fsd/daemon/FsdOpsSupport.h"

#include <cerrno>
#include <cstdio>
#include <sys/vfs.h>

namespace kestrune::fsd {

namespace {

// statfs's f_type of a file system served through FUSE.
constexpr long kFuseSuperMagic = 0x65735546;

FsdFilesystem& Self(fuse_req_t req) {
    return *static_cast<FsdFilesystem*>(fuse_req_userdata(req));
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
    // Never made; a name the drive cannot hold is refused as such first,
    // as a disk refuses it.
    ops.mknod = [](fuse_req_t req, fuse_ino_t, const char* name, mode_t, dev_t) {
        fuse_reply_err(req, FitsDriveName(name) ? EPERM : ENAMETOOLONG);
    };
    ops.symlink = [](fuse_req_t req, const char*, fuse_ino_t, const char* name) {
        fuse_reply_err(req, FitsDriveName(name) ? EPERM : ENAMETOOLONG);
    };
    ops.link = [](fuse_req_t req, fuse_ino_t, fuse_ino_t, const char* name) {
        fuse_reply_err(req, FitsDriveName(name) ? EPERM : ENAMETOOLONG);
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

} // namespace

FsdFilesystem::FsdFilesystem(FsdBroker& broker, std::string backing, int backingFd,
                             std::optional<FsdTimeRange> times)
    : broker_(broker), backing_(std::move(backing)), backingFd_(backingFd), times_(times),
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

} // namespace kestrune::fsd
