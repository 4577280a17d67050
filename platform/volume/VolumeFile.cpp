/*
 * Opens a drive image or block device for raw formatting and wraps the descriptor in PosixVolume,
 * which serves IVolumeHandle with positioned transfers, hole-aware zeroing and device queries.
 * OpenVolume resolves NT names, checks the target's type, opens it without blocking and rechecks
 * what was opened. It then takes an exclusive non-blocking flock and only after that clears
 * O_NONBLOCK. Every POSIX failure passes through NtStatusFromErrno. The handle owns the descriptor
 * and closes it on destruction, which also releases the lock.
 */
#include "platform/volume/VolumeFile.h"

#include "platform/volume/NtPath.h"
#include "platform/win/FileStatus.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::volume {

// A flock refused under LOCK_NB fails with EWOULDBLOCK, so that value reads as a sharing
// violation. Values not listed here go to the general file mapping.
NTSTATUS NtStatusFromErrno(int err) {
    switch (err) {
    case EWOULDBLOCK:
    case ETXTBSY:
        return STATUS_SHARING_VIOLATION;
    case ELOOP:
        return STATUS_OBJECT_NAME_INVALID;
    case EFBIG:
        return STATUS_DISK_FULL;
    case ENOMEM:
        return STATUS_NO_MEMORY;
    case EINVAL:
        return STATUS_INVALID_PARAMETER;
    case EOPNOTSUPP:
    case ENOSYS:
        return STATUS_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV:
        return STATUS_DEVICE_DOES_NOT_EXIST;
    case EIO:
        return STATUS_IO_DEVICE_ERROR;
    default:
        return FileStatusFromErrno(err);
    }
}

namespace {

// Owns the descriptor, so copying is deleted: two copies would close it twice.
class PosixVolume final : public IVolumeHandle {
public:
    PosixVolume(int fd, bool isDevice) : m_fd(fd), m_isDevice(isDevice) {}
    ~PosixVolume() override { ::close(m_fd); }
    PosixVolume(const PosixVolume&) = delete;
    PosixVolume& operator=(const PosixVolume&) = delete;

    // pread may transfer fewer bytes than asked, so the pointer, offset and remaining length
    // advance until all are done, and EINTR retries. A zero return before completion is end of
    // file: a 4096-byte read starting 10 bytes before the end gets 10 bytes, then 0, giving
    // STATUS_END_OF_FILE.
    NTSTATUS Read(std::uint64_t offset, void* buffer, std::size_t length) override {
        auto* p = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            const ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return NtStatusFromErrno(errno);
            }
            if (n == 0)
                return STATUS_END_OF_FILE;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return STATUS_SUCCESS;
    }

    // Same loop as Read. A write that makes no progress is reported as a full disk.
    NTSTATUS Write(std::uint64_t offset, const void* data, std::size_t length) override {
        const auto* p = static_cast<const unsigned char*>(data);
        while (length > 0) {
            const ssize_t n = ::pwrite(m_fd, p, length, static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return NtStatusFromErrno(errno);
            }
            if (n == 0)
                return STATUS_DISK_FULL;
            p += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return STATUS_SUCCESS;
    }

    // On a file only the stretches that hold data are zeroed: a hole (a sparse
    // file's unwritten part, or space reserved but never written) already
    // reads as zeros and stays as it is, so a large image is formatted without
    // writing its inode tables byte by byte.
    NTSTATUS ZeroRange(std::uint64_t offset, std::uint64_t length) override {
        // Devices never take this path; the caller writes the zeros itself.
        if (m_isDevice)
            return STATUS_NOT_SUPPORTED;
        const off_t end = static_cast<off_t>(offset + length);
        off_t pos = static_cast<off_t>(offset);
        while (pos < end) {
            // SEEK_DATA finds the first data byte at or after pos. ENXIO means no data remains
            // before end of file, so the rest already reads as zeros. Any other failure, such as a
            // filesystem that cannot report holes, reports not supported.
            const off_t data = ::lseek(m_fd, pos, SEEK_DATA);
            if (data < 0)
                return errno == ENXIO ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
            if (data >= end)
                break;
            // The data run ends at the next hole, and end of file counts as one; the run is then
            // clamped to the requested end. For example, zeroing [0, 1 MiB) with data only in
            // [4096, 8192) zeroes that run, then SEEK_DATA from 8192 gives ENXIO.
            off_t hole = ::lseek(m_fd, data, SEEK_HOLE);
            if (hole < 0)
                return STATUS_NOT_SUPPORTED;
            if (hole > end)
                hole = end;
            // KEEP_SIZE stops a range reaching past end of file from growing the file.
            if (::fallocate(m_fd, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, data, hole - data) !=
                0)
                return errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS
                           ? STATUS_NOT_SUPPORTED
                           : NtStatusFromErrno(errno);
            pos = hole;
        }
        return STATUS_SUCCESS;
    }

    NTSTATUS Flush() override {
        // fdatasync writes the data and the metadata needed to read it back.
        return ::fdatasync(m_fd) == 0 ? STATUS_SUCCESS : NtStatusFromErrno(errno);
    }

    NTSTATUS QueryDeviceGeometry(VolumeDeviceGeometry& geometry) override {
        if (!m_isDevice)
            return STATUS_INVALID_DEVICE_REQUEST;
        int sectorSize = 0;
        std::uint64_t length = 0;
        // BLKSSZGET yields the logical sector size as an int, and BLKGETSIZE64 the device length
        // in bytes.
        if (::ioctl(m_fd, BLKSSZGET, &sectorSize) != 0 || ::ioctl(m_fd, BLKGETSIZE64, &length) != 0)
            return NtStatusFromErrno(errno);
        if (sectorSize <= 0)
            return STATUS_INVALID_DEVICE_REQUEST;
        geometry.BytesPerSector = static_cast<std::uint32_t>(sectorSize);
        geometry.Length = length;
        return STATUS_SUCCESS;
    }

    NTSTATUS QueryFileInformation(VolumeFileInformation& info) override {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0)
            return NtStatusFromErrno(errno);
        info.IsDirectory = S_ISDIR(st.st_mode);
        info.EndOfFile = static_cast<std::uint64_t>(st.st_size);
        // st_blocks counts 512-byte units whatever the filesystem's block size.
        info.AllocationSize = static_cast<std::uint64_t>(st.st_blocks) * 512;
        // For a device, the geometry length replaces both stat-based sizes.
        if (m_isDevice) {
            VolumeDeviceGeometry g;
            const NTSTATUS s = QueryDeviceGeometry(g);
            if (!NT_SUCCESS(s))
                return s;
            info.EndOfFile = info.AllocationSize = g.Length;
        }
        return STATUS_SUCCESS;
    }

    // A device is opened with O_EXCL, which already keeps every mount and
    // every other exclusive opener out while the handle lives; the lock and
    // the dismount therefore have nothing left to do.
    NTSTATUS LockVolume() override { return DeviceOnly(); }
    NTSTATUS UnlockVolume() override { return DeviceOnly(); }
    NTSTATUS DismountVolume() override { return DeviceOnly(); }

private:
    // Lock, unlock and dismount succeed on a device without acting and are refused on a plain
    // file.
    NTSTATUS DeviceOnly() const {
        return m_isDevice ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    }

    int m_fd;
    bool m_isDevice;
};

} // namespace

NTSTATUS OpenVolume(const std::string& name, std::unique_ptr<IVolumeHandle>& handle) {
    std::string path;
    // A name starting with '/' is used as a POSIX path directly; anything else must be an NT name.
    if (!name.empty() && name.front() == '/') {
        if (name.find('\0') != std::string::npos)
            return STATUS_OBJECT_NAME_INVALID;
        path = name;
    } else {
        const NTSTATUS s = NtNameToPosixPath(name, path);
        if (!NT_SUCCESS(s))
            return s;
    }

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return NtStatusFromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return STATUS_FILE_IS_A_DIRECTORY;
    // Only regular files and block devices pass; character devices, FIFOs and sockets give not
    // supported.
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return STATUS_NOT_SUPPORTED;

    // Never blocks, whatever the name stands for by the time it is opened.
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // With O_EXCL, opening a block device fails while it is mounted or held exclusively elsewhere.
    if (S_ISBLK(st.st_mode))
        flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return NtStatusFromErrno(errno);
    // The name may have been replaced between stat and open: decide on what
    // was actually opened.
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return NtStatusFromErrno(err);
    }
    // A block device is accepted only if the earlier stat also saw one, since only then was O_EXCL
    // in the flags.
    if (!S_ISREG(st.st_mode) && !(S_ISBLK(st.st_mode) && (flags & O_EXCL))) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_NOT_SUPPORTED;
    }
    // Non-blocking, so an image locked by another user fails at once with EWOULDBLOCK, which
    // becomes STATUS_SHARING_VIOLATION.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return NtStatusFromErrno(err);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Whether the handle is a device comes from the fstat of the opened descriptor, not from the
    // name.
    handle = std::make_unique<PosixVolume>(fd, S_ISBLK(st.st_mode));
    return STATUS_SUCCESS;
}

} // namespace kestrune::volume
