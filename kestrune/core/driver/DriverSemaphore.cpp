/*
 * Holds the single-instance lock as one open descriptor with an exclusive flock on the semaphore
 * file. g_fd, guarded by g_mutex, is -1 while the lock is not held. Acquire makes the runtime
 * folder, opens the file and locks it without waiting; Release closes the descriptor, which gives
 * the lock up.
 */
#include "kestrune/core/driver/DriverSemaphore.h"

#include "platform/paths/Locations.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace kestrune {

namespace {

std::mutex g_mutex;
int g_fd = -1;

} // namespace

std::string DriverSemaphorePath() {
    return paths::RuntimeDir() + "/" + DRIVER_SEMAPHORE_NAME;
}

BOOL AcquireDriverSemaphore() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0) {
        return TRUE;
    }
    if (!paths::EnsureDir(paths::RuntimeDir(), 0700)) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    int fd = ::open(DriverSemaphorePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        SetLastError(Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A lock held by another process reports ERROR_ALREADY_EXISTS; the descriptor is closed on
        // any failure so a failed try keeps nothing open.
        SetLastError(errno == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrno(errno));
        ::close(fd);
        return FALSE;
    }
    g_fd = fd;
    return TRUE;
}

BOOL ReleaseDriverSemaphore() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_fd >= 0) {
        ::close(g_fd);
        g_fd = -1;
    }
    return TRUE;
}

} // namespace kestrune
