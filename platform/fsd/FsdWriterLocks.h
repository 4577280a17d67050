#pragma once
// kestrunefsd holds a lock on a byte far beyond any content of every
// backing file it has open for writing for a program on the drive (an
// open-file-description lock: it goes with the descriptor, also when the
// daemon ends). The service tests for such a lock before it puts a copy of
// its own in place of a drive file: a program that still writes through
// its handle would write into a file no longer on the drive, and its
// content would be lost without a word. Programs' own locks on the drive
// stay in the kernel's mount and never reach the backing files.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace kestrune::fsd {

// The first byte of the locked range; each handle locks a byte of its own,
// so that any number of writers hold their locks at once.
inline constexpr off_t FSD_WRITER_LOCKS_START = off_t{1} << 62;

// Takes a writer's lock on fd, which is open for writing; false when it
// cannot be had (the file system keeps no locks).
inline bool HoldWriterLock(int fd) {
    static std::atomic<std::uint32_t> next{0};
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = FSD_WRITER_LOCKS_START + static_cast<off_t>(next++);
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether a program holds the backing file at path open for writing
// through the drive.
inline bool IsOpenForWritingOnTheDrive(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = FSD_WRITER_LOCKS_START;
    lock.l_len = 0; // to the end of every offset
    const bool held = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace kestrune::fsd
