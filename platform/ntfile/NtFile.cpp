#include "platform/ntfile/NtFile.h"

#include "platform/win/FileStatus.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kestrune::ntfile {

namespace {

// The item at path must be of the kind asked for; links are never followed.
NTSTATUS CheckKind(const std::string& path, bool isFolder) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return NtStatusFromErrno(errno);
    }
    if (isFolder && !S_ISDIR(st.st_mode)) {
        return STATUS_NOT_A_DIRECTORY;
    }
    if (!isFolder && !S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_OBJECT_NAME_INVALID;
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

NTSTATUS SetEa(const std::string& path, bool isFolder, const char* name, const void* data,
               std::size_t size) {
    if (NTSTATUS s = CheckKind(path, isFolder); s != STATUS_SUCCESS) {
        return s;
    }
    if (::lsetxattr(path.c_str(), name, data, size, 0) != 0) {
        return NtStatusFromErrno(errno);
    }
    return STATUS_SUCCESS;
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
