#include "platform/ntfile/NtFile.h"

#include "platform/win/FileStatus.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrune::ntfile {

namespace {

NTSTATUS KindStatus(mode_t mode, bool isFolder) {
    if (isFolder && !S_ISDIR(mode)) {
        return STATUS_NOT_A_DIRECTORY;
    }
    if (!isFolder && !S_ISREG(mode)) {
        return S_ISDIR(mode) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_OBJECT_NAME_INVALID;
    }
    return STATUS_SUCCESS;
}

// The item at path must be of the kind asked for; links are never followed.
NTSTATUS CheckKind(const std::string& path, bool isFolder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return NtStatusFromErrno(errno);
    }
    return KindStatus(st.st_mode, isFolder);
}

// The identity and kind of the item at dirfd/path (path "" with an open
// descriptor), links not followed.
NTSTATUS Identify(int dirfd, const char* path, int flags, bool isFolder, FileIdentity& identity) {
    struct statx sx {};
    if (::statx(dirfd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
        0) {
        return NtStatusFromErrno(errno);
    }
    if (NTSTATUS s = KindStatus(sx.stx_mode, isFolder); s != STATUS_SUCCESS) {
        return s;
    }
    identity.device = (static_cast<std::uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    identity.inode = sx.stx_ino;
    identity.birth = (sx.stx_mask & STATX_BTIME) != 0;
    const struct statx_timestamp& t = identity.birth ? sx.stx_btime : sx.stx_ctime;
    identity.seconds = t.tv_sec;
    identity.nanoseconds = t.tv_nsec;
    return STATUS_SUCCESS;
}

// Writes the value and sets or removes the flags (see SetEa) on the item
// at path, following the path only when follow is set (a /proc link).
NTSTATUS WriteWithFlags(const char* path, bool follow, const char* name, const void* data,
                        std::size_t size, const std::vector<EaFlag>& flags) {
    const auto set = [follow, path](const char* n, const void* v, std::size_t len) {
        return follow ? ::setxattr(path, n, v, len, 0) : ::lsetxattr(path, n, v, len, 0);
    };
    // A flag that is not there needs no removal (fuse2fs rewrites the
    // item's attributes for every removal, whether the flag was there or
    // not). Asked for by name: a mount may not list every attribute it has.
    const auto remove = [follow, path](const char* n) {
        const ssize_t there =
            follow ? ::getxattr(path, n, nullptr, 0) : ::lgetxattr(path, n, nullptr, 0);
        if (there < 0 && errno == ENODATA)
            return 0;
        const int r = follow ? ::removexattr(path, n) : ::lremovexattr(path, n);
        return r != 0 && errno != ENODATA ? -1 : 0;
    };
    // Before the value: what asks for more care is set, what permits more
    // removed; after it the rest.
    const auto step = [&](const EaFlag& f) { return f.set ? set(f.name, "1", 1) : remove(f.name); };
    for (const EaFlag& f : flags) {
        if (f.set != f.permits && step(f) != 0) {
            return NtStatusFromErrno(errno);
        }
    }
    if (set(name, data, size) != 0) {
        return NtStatusFromErrno(errno);
    }
    for (const EaFlag& f : flags) {
        if (f.set == f.permits && step(f) != 0) {
            return NtStatusFromErrno(errno);
        }
    }
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS NtStatusFromErrno(int err) {
    switch (err) {
    case ENODATA:
        return STATUS_NO_EAS_ON_FILE;
    case ENOTSUP:
        return STATUS_EAS_NOT_SUPPORTED;
    case E2BIG:
    case ERANGE:
        return STATUS_EA_TOO_LARGE;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EINVAL:
        return STATUS_OBJECT_NAME_INVALID;
    case ENOMEM:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return FileStatusFromErrno(err);
    }
}

NTSTATUS QueryEa(const std::string& path, bool isFolder, const char* name,
                 std::vector<std::uint8_t>& value) {
    value.clear();
    if (NTSTATUS s = CheckKind(path, isFolder); s != STATUS_SUCCESS) {
        return s;
    }
    // One call where the value fits a small buffer, as the records do.
    char small[1024];
    if (const ssize_t n = ::lgetxattr(path.c_str(), name, small, sizeof small); n >= 0) {
        value.assign(small, small + n);
        return STATUS_SUCCESS;
    } else if (errno != ERANGE) {
        return NtStatusFromErrno(errno);
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        ssize_t size = ::lgetxattr(path.c_str(), name, nullptr, 0);
        if (size < 0) {
            return NtStatusFromErrno(errno);
        }
        value.resize(static_cast<std::size_t>(size));
        ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return STATUS_SUCCESS;
        }
        if (errno != ERANGE) {
            value.clear();
            return NtStatusFromErrno(errno);
        }
        // The value grew between the two calls: ask again.
    }
    value.clear();
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS QueryEaOfListedItem(const std::string& path, const char* name, void* buffer,
                             std::size_t capacity, std::size_t* size) {
    *size = 0;
    const ssize_t n = ::lgetxattr(path.c_str(), name, buffer, capacity);
    if (n < 0) {
        return NtStatusFromErrno(errno);
    }
    *size = static_cast<std::size_t>(n);
    return STATUS_SUCCESS;
}

NTSTATUS QueryFileIdentity(const std::string& path, bool isFolder, FileIdentity& identity) {
    return Identify(AT_FDCWD, path.c_str(), 0, isFolder, identity);
}

long GetXattrInFolder(int folderFd, const std::string& folderPath, const std::string& entry,
                      const char* name, void* buffer, std::size_t capacity) {
#if defined(__x86_64__) || defined(__aarch64__)
    // getxattrat (Linux 6.13): the same numbers on both.
    constexpr long kGetXattrAt = 464;
    struct XattrArgs {
        alignas(8) std::uint64_t value;
        std::uint32_t size;
        std::uint32_t flags;
    };
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        XattrArgs args{reinterpret_cast<std::uintptr_t>(buffer),
                       static_cast<std::uint32_t>(capacity), 0};
        const long n = ::syscall(kGetXattrAt, folderFd, entry.c_str(), AT_SYMLINK_NOFOLLOW, name,
                                 &args, sizeof args);
        // A kernel without the call says ENOSYS; a sandbox that filters
        // calls it does not know (older container profiles) says EPERM,
        // which reading a user attribute does not answer. Either way the
        // path form below reads the value.
        if (n >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return n;
        }
        missing = true;
    }
#else
    (void)folderFd;
#endif
    return ::lgetxattr((folderPath + "/" + entry).c_str(), name, buffer, capacity);
}

NTSTATUS QueryEaOfListedItem(int folderFd, const std::string& folderPath, const std::string& entry,
                             const char* name, void* buffer, std::size_t capacity,
                             std::size_t* size) {
    *size = 0;
    const long n = GetXattrInFolder(folderFd, folderPath, entry, name, buffer, capacity);
    if (n < 0) {
        return NtStatusFromErrno(errno);
    }
    *size = static_cast<std::size_t>(n);
    return STATUS_SUCCESS;
}

NTSTATUS SetEa(const std::string& path, bool isFolder, const char* name, const void* data,
               std::size_t size, const FileIdentity* expected, const std::vector<EaFlag>& flags) {
    if (expected == nullptr) {
        if (NTSTATUS s = CheckKind(path, isFolder); s != STATUS_SUCCESS) {
            return s;
        }
        return WriteWithFlags(path.c_str(), false, name, data, size, flags);
    }
    // The item is held open while it is checked and written, so that what is
    // written is what was checked even if the name moves meanwhile. A
    // descriptor opened only for its path reaches the item's attributes
    // through its /proc link.
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return NtStatusFromErrno(errno);
    }
    FileIdentity seen;
    NTSTATUS s = Identify(fd, "", AT_EMPTY_PATH, isFolder, seen);
    if (s == STATUS_SUCCESS && !(seen == *expected)) {
        s = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (s == STATUS_SUCCESS) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        s = WriteWithFlags(link.c_str(), true, name, data, size, flags);
    }
    ::close(fd);
    return s;
}

NTSTATUS SetEaOnNewFile(const std::string& path, const char* name, const void* data,
                        std::size_t size, const std::vector<EaFlag>& flags) {
    return WriteWithFlags(path.c_str(), false, name, data, size, flags);
}

NTSTATUS CreateFolderWithEa(const std::string& path, const char* name, const void* data,
                            std::size_t size) {
    if (::mkdir(path.c_str(), 0777) != 0) {
        if (errno == EEXIST) {
            // An existing folder is opened, not replaced: it keeps its record.
            return CheckKind(path, true);
        }
        return NtStatusFromErrno(errno);
    }
    if (::lsetxattr(path.c_str(), name, data, size, 0) != 0) {
        NTSTATUS s = NtStatusFromErrno(errno);
        ::rmdir(path.c_str());
        return s;
    }
    return STATUS_SUCCESS;
}

NTSTATUS OpenOrCreateFile(const std::string& path, std::uint64_t* size) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        return NtStatusFromErrno(errno);
    }
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (regular && size != nullptr) {
        *size = static_cast<std::uint64_t>(st.st_size);
    }
    return regular ? STATUS_SUCCESS : STATUS_FILE_IS_A_DIRECTORY;
}

} // namespace kestrune::ntfile
