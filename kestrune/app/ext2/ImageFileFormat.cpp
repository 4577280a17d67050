#include "kestrune/app/ext2/ImageFileFormat.h"

#include "platform/win/Win32Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::ext2 {

namespace {

int Fail(std::string* message, const std::string& text, DWORD error) {
    if (message != nullptr)
        *message = text + ": " + Win32ErrorName(error) + " (" + std::to_string(error) + ")";
    SetLastError(error);
    return 1;
}

// The file at path, opened for writing and sized, its lock checked first.
// fd -1 with the error on failure.
struct Prepared {
    int fd = -1;
    bool created = false;
    DWORD error = ERROR_SUCCESS;
    std::string what;
};

// What a path that is no plain file is, for the message.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "no plain file";
}

Prepared Prepare(const std::string& path, std::uint64_t bytes) {
    Prepared p;
    // Never blocks: a named pipe nobody reads would hold open() for ever.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    struct stat before {};
    if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
        p.error = S_ISDIR(before.st_mode) ? ERROR_DIRECTORY : ERROR_INVALID_PARAMETER;
        p.what = std::string("not an image file (") + KindOf(before.st_mode) + ")";
        return p;
    }
    if (bytes != 0) {
        p.fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
        p.created = p.fd >= 0;
    }
    if (p.fd < 0 && (bytes == 0 || errno == EEXIST))
        p.fd = ::open(path.c_str(), flags);
    if (p.fd < 0) {
        p.error = Win32ErrorFromErrno(errno);
        p.what = "cannot open";
        return p;
    }
    struct stat st {};
    if (::fstat(p.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        p.error = S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : ERROR_INVALID_PARAMETER;
        p.what = std::string("not an image file (") + KindOf(st.st_mode) + ")";
        ::close(p.fd);
        p.fd = -1;
        return p;
    }
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
    // An attached image (or one being formatted) is held by its lock: it is
    // refused before its size changes.
    if (::flock(p.fd, LOCK_EX | LOCK_NB) != 0) {
        p.error = errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(errno);
        p.what = "in use";
        ::close(p.fd);
        p.fd = -1;
        return p;
    }
    if (bytes != 0 && ::ftruncate(p.fd, static_cast<off_t>(bytes)) != 0) {
        p.error = Win32ErrorFromErrno(errno);
        p.what = "cannot size";
    }
    return p;
}

} // namespace

int FormatImageFile(const std::string& path, std::uint64_t bytes, std::string* message,
                    const Ext2Progress& progress, const Ext2Cancelled& cancelled) {
    // The formatter counts the size in KiB in 32 bits.
    if (bytes / 1024 > std::numeric_limits<ULONG>::max())
        return Fail(message, path + ": too large for an ext2 volume with 1 KiB blocks",
                    ERROR_INVALID_PARAMETER);
    const Prepared prepared = Prepare(path, bytes);
    auto removeCreated = [&] {
        if (prepared.created)
            ::unlink(path.c_str());
    };
    if (prepared.error != ERROR_SUCCESS) {
        if (prepared.fd >= 0)
            ::close(prepared.fd);
        removeCreated();
        return Fail(message, path + ": " + prepared.what, prepared.error);
    }
    // The formatter takes absolute names only.
    char* absolute = ::realpath(path.c_str(), nullptr);
    if (absolute == nullptr) {
        const DWORD error = Win32ErrorFromErrno(errno);
        ::close(prepared.fd);
        removeCreated();
        return Fail(message, path, error);
    }
    const std::string target = absolute;
    std::free(absolute);
    // The formatter opens the file and takes its lock itself; ours goes just
    // before, after the size was set under it.
    ::close(prepared.fd);
    const int result =
        FormatExt2Volume(target.c_str(), static_cast<ULONG>(bytes / 1024), progress, cancelled);
    if (result != 0) {
        const DWORD error = GetLastError();
        // A file made for this format is no use half written (and after a
        // full disk it is a sparse file the size asked for).
        removeCreated();
        return Fail(message, "cannot format " + path, error);
    }
    return 0;
}

} // namespace kestrune::ext2
