#pragma once
// What the operations of the file system share: the handles the kernel
// holds for open files and folders, the name rule of one entry, the caller
// of a request, and the guard around an operation.
#include "platform/fsd/FsdNames.h"
#include "platform/fsd/daemon/FsdNodes.h"
#include "platform/fsd/daemon/FsdPermissions.h"

#define FUSE_USE_VERSION 314
#include <fuse3/fuse_lowlevel.h>

#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kestrune::fsd {

// What fi->fh holds.
struct FsdHandle {
    explicit FsdHandle(bool dir) : Dir(dir) {}
    virtual ~FsdHandle() = default;
    FsdHandle(const FsdHandle&) = delete;
    FsdHandle& operator=(const FsdHandle&) = delete;
    const bool Dir;
};

struct FsdFileHandle final : FsdHandle {
    FsdFileHandle(std::shared_ptr<FsdOpenFile> file, NodeId node)
        : FsdHandle(false), File(std::move(file)), Node(node) {}
    std::shared_ptr<FsdOpenFile> File;
    NodeId Node;
};

// An entry read from a folder and not yet given to the kernel; with its
// attributes when they were looked at ahead of the kernel's next request.
struct FsdDirEntry {
    std::string Name;
    ino_t Ino = 0;
    unsigned char Type = DT_UNKNOWN;
    off_t Next = 0;
    bool Stated = false;
    struct stat St {};
};

struct FsdDirHandle final : FsdHandle {
    explicit FsdDirHandle(DIR* dir) : FsdHandle(true), Dir(dir) {}
    ~FsdDirHandle() override {
        if (Dir != nullptr) {
            ::closedir(Dir);
        }
    }
    DIR* const Dir;
    // One listing at a time; held from the start of a request to the end
    // of its work (the answer, then the look ahead), and by the release.
    std::mutex Mutex;
    off_t Offset = 0;
    // Read, but not yet given to the kernel, in order. Attributes looked
    // at ahead hold while the watcher's count of changes in the folder is
    // still AheadChanges.
    std::deque<FsdDirEntry> Ahead;
    std::uint64_t AheadChanges = 0;
    // The folder as it was when opened, and whether every entry listed so
    // far went to the kernel with its attributes, kept long, in order from
    // the start: such a listing, read to its end, may be kept by the kernel
    // (FsdNodes::Listed).
    struct stat AtOpen {};
    std::chrono::steady_clock::time_point OpenedAt;
    bool Whole = true;
};

inline FsdHandle* HandleOf(const fuse_file_info* fi) {
    return fi != nullptr && fi->fh != 0 ? reinterpret_cast<FsdHandle*>(fi->fh) : nullptr;
}

inline FsdFileHandle* FileHandleOf(const fuse_file_info* fi) {
    FsdHandle* h = HandleOf(fi);
    return h != nullptr && !h->Dir ? static_cast<FsdFileHandle*>(h) : nullptr;
}

inline FsdDirHandle* DirHandleOf(const fuse_file_info* fi) {
    FsdHandle* h = HandleOf(fi);
    return h != nullptr && h->Dir ? static_cast<FsdDirHandle*>(h) : nullptr;
}

inline FsdOpenFile* FileOf(const fuse_file_info* fi) {
    FsdFileHandle* h = FileHandleOf(fi);
    return h != nullptr ? h->File.get() : nullptr;
}

// The path of the backing path rel ("." for the top) as a hand-up names it.
inline std::string Posix(const std::string& rel) {
    return rel == "." ? std::string("/") : "/" + rel;
}

inline bool IsDotOrDotDot(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// One name of a folder that the drive accepts (see IsAcceptableDriveName),
// never "." or "..".
inline bool IsAcceptableEntryName(const char* name) {
    return name != nullptr && *name != 0 && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0 && std::strchr(name, '/') == nullptr &&
           IsAcceptableDriveName(name);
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

// The caller of req, its groups and capabilities read when first needed
// (while req is unanswered).
inline FsdCaller CallerOf(fuse_req_t req) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    const auto groups = [](void* r) {
        std::vector<gid_t> list(64);
        for (;;) {
            const int n = fuse_req_getgroups(static_cast<fuse_req_t>(r),
                                             static_cast<int>(list.size()), list.data());
            if (n < 0) {
                return std::vector<gid_t>{};
            }
            if (static_cast<std::size_t>(n) <= list.size()) {
                list.resize(static_cast<std::size_t>(n));
                return list;
            }
            list.resize(static_cast<std::size_t>(n));
        }
    };
    const auto caps = [](void* r) {
        const fuse_ctx* c = fuse_req_ctx(static_cast<fuse_req_t>(r));
        return CapabilitiesOf(c->pid, c->uid);
    };
    return FsdCaller(ctx->uid, ctx->gid, groups, caps, req);
}

} // namespace kestrune::fsd
