/*
 * Holds the daemon's single virtual disk and runs the control codes sent to it. An attached image
 * is lockFd_ (the open, flock-held file), image_, times_ and the AttachedVolume serving it at the
 * backing folder. A drive adds a kestrunefsd filter mounting that folder at the letter's mount
 * point, tracked by filter_ and letter_. filter_ is -1 without a filter, 0 for an already running
 * service and a child pid otherwise. CloseFile refuses while a filter is up unless forced. A busy
 * volume sets detachPending_, which Reap retries before every request.
 */
#include "platform/filedisk/daemon/VirtualDisk.h"

#include "platform/filedisk/FileDiskControl.h"
#include "platform/filedisk/daemon/ChildProcess.h"
#include "platform/filedisk/daemon/ImageSuperblock.h"
#include "platform/fsd/FsdControlCodes.h"
#include "platform/fsd/FsdSocketDevice.h"
#include "platform/fsd/FsdWire.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/process/Spawn.h"
#include "platform/volume/NtPath.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::filedisk {

using mounts::IsMountPoint;
using mounts::UnmountFuse;

namespace {

// Every backing-folder path is taken from disk number 0.
constexpr unsigned kDiskNumber = 0;

// Reads a little-endian 32-bit drive index of exactly 4 bytes, accepting 0 to 25. For example,
// bytes 03 00 00 00 give 3, which is drive D.
std::optional<ULONG> ReadIndex(const std::uint8_t* input, std::size_t size) {
    if (input == nullptr || size != 4)
        return std::nullopt;
    const ULONG index =
        input[0] | (input[1] << 8) | (input[2] << 16) | (static_cast<ULONG>(input[3]) << 24);
    if (index > 25)
        return std::nullopt;
    return index;
}

// The POSIX path of the Image setting as the record carries it.
bool ImagePath(const std::string& name, std::string& path) {
    // A name that is empty or holds a NUL is refused. A name starting with '/' is taken as a POSIX
    // path; any other goes through the NT-to-POSIX conversion.
    if (name.empty() || name.find('\0') != std::string::npos)
        return false;
    if (name.front() == '/') {
        path = name;
        return true;
    }
    return NT_SUCCESS(volume::NtNameToPosixPath(name, path));
}

} // namespace

VirtualDisk::VirtualDisk(VirtualDiskPrograms programs) : programs_(std::move(programs)) {}

VirtualDisk::~VirtualDisk() {
    Shutdown();
}

void VirtualDisk::Log(const std::string& text) const {
    std::fprintf(stderr, "kestrunefd: %s\n", text.c_str());
}

DWORD VirtualDisk::Control(DWORD code, const std::uint8_t* input, std::size_t size) {
    // Ended children and pending detaches are dealt with first, so each request sees current
    // state.
    Reap();
    switch (code) {
    case IOCTL_FILE_DISK_OPEN_FILE:
        return OpenFile(input, size);
    case IOCTL_FILE_DISK_CLOSE_FILE:
        return CloseFile(false, programs_.DetachTimeout);
    case IOCTL_FILE_DISK_MOUNT:
        return Mount(input, size);
    case IOCTL_FILE_DISK_UNMOUNT:
        return Unmount(input, size);
    case IOCTL_FILE_DISK_SET_LABEL:
        return SetLabel(input, size);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

void VirtualDisk::Reap() {
    // A service filter (filter_ 0) has no pid to watch, so it counts as ended once its mount point
    // disappears.
    if ((filter_ > 0 && ChildEnded(filter_)) ||
        (filter_ == 0 && !IsMountPoint(paths::MountPoint(letter_)))) {
        Log("the filter of the drive ended");
        filter_ = -1;
        UnmountFuse(paths::MountPoint(letter_), true);
        letter_ = 0;
    }
    // The volume is dropped before the forced CloseFile. That close then only takes down any
    // filter and releases the lock and state.
    if (volume_ && volume_->Ended()) {
        Log("the file system of " + image_ + " ended; the image is detached");
        volume_.reset();
        RestoreBacking();
        CloseFile(true, std::chrono::milliseconds(0));
    }
    // Retried with a zero wait: a detach still busy simply stays pending until the next request.
    if (detachPending_)
        CloseFile(false, std::chrono::milliseconds(0));
}

DWORD VirtualDisk::OpenFile(const std::uint8_t* input, std::size_t size) {
    const auto request = ImageOpenRequest::Decode(input, size);
    std::string path;
    if (!request || !ImagePath(request->FileName, path))
        return ERROR_INVALID_PARAMETER;
    // An image whose detach is still pending is detached first: a new
    // attach never finds it half there.
    if (detachPending_)
        CloseFile(false, programs_.DetachTimeout);
    // One image at a time: an open lock means one is attached.
    if (lockFd_ >= 0)
        return ERROR_BUSY;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Win32ErrorFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // st stays zeroed when fstat fails, so that case gives ERROR_INVALID_PARAMETER.
        return S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : ERROR_INVALID_PARAMETER;
    }
    // The image formatter and every other attach take the same lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        // EWOULDBLOCK means another holder of the lock, such as the formatter, has the image.
        return e == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : Win32ErrorFromErrno(e);
    }
    const std::string backing = paths::BackingDir(kDiskNumber);
    // A symlink left by a udisks2 attach is replaced with a private folder; callers read errno
    // when this fails.
    if (!RestoreBacking()) {
        const int e = errno;
        ::close(fd);
        return Win32ErrorFromErrno(e);
    }
    // A leftover mount on the backing folder must be unmounted first; if it is in use the attach
    // stops.
    if (IsMountPoint(backing) && UnmountFuse(backing, false) != 0) {
        ::close(fd);
        Log("the backing folder " + backing + " is still in use");
        return ERROR_BUSY;
    }
    // Done before Attach, while nothing serves the image; it also rejects images holding no
    // readable ext2 file system.
    if (const DWORD e = EnableExtendedAttributes(path); e != ERROR_SUCCESS) {
        ::close(fd);
        Log(e == ERROR_UNRECOGNIZED_VOLUME
                ? "refused " + path + ": it holds no ext2 file system that can be read"
                : "cannot attach " + path + ": cannot switch its user attributes on (error " +
                      std::to_string(e) + ")");
        return e;
    }
    // Read while nothing serves the image yet.
    const std::optional<fsd::FsdTimeRange> times = ImageTimeRange(path);
    // On failure the fd is closed, dropping the flock, and no state is kept.
    if (const DWORD e = Attach(fd, path); e != ERROR_SUCCESS) {
        ::close(fd);
        return e;
    }
    image_ = path;
    times_ = times;
    // lockFd_ is set last; every other control code checks it for an attached image.
    lockFd_ = fd;
    return ERROR_SUCCESS;
}

DWORD VirtualDisk::Attach(int fd, const std::string& path) {
    const std::string backing = paths::BackingDir(kDiskNumber);
    const AttachPrograms programs{programs_.Fuse2fs, programs_.Loopmount, programs_.StartTimeout,
                                  programs_.EndTimeout};
    std::string passedOver;
    // Ways are tried in the configured order. An unavailable way is noted and the next one is
    // tried. A refusal or failure ends the attempt at once. If every way is unavailable, or none
    // is configured, the result is ERROR_NOT_SUPPORTED.
    for (const AttachWay way : programs_.Ways) {
        AttachOutcome outcome = AttachImage(way, programs, fd, path, backing);
        switch (outcome.kind) {
        case AttachOutcome::Kind::Attached:
            volume_ = std::move(outcome.volume);
            Log("attached " + path + " " + outcome.note +
                (passedOver.empty() ? "" : " (" + passedOver + ")"));
            // A volume mounted where udisks2 chose gets the backing folder replaced by a symlink.
            // rmdir succeeds only if that folder is empty.
            if (volume_->Path() != backing) {
                // Mounted where udisks2 chose: the backing folder leads there.
                if (::rmdir(backing.c_str()) != 0 ||
                    ::symlink(volume_->Path().c_str(), backing.c_str()) != 0) {
                    const int e = errno;
                    Log("cannot link " + backing + " to " + volume_->Path());
                    // When the link fails, the volume is detached lazily, ended, and the backing
                    // folder restored.
                    volume_->Unmount(true);
                    volume_->Finish(programs_.EndTimeout);
                    volume_.reset();
                    RestoreBacking();
                    return Win32ErrorFromErrno(e);
                }
            }
            return ERROR_SUCCESS;
        case AttachOutcome::Kind::Unavailable:
            // Notes accumulate as "A way unavailable: note; B way unavailable: note".
            passedOver += std::string(passedOver.empty() ? "" : "; ") + AttachWayName(way) +
                          " way unavailable: " + outcome.note;
            continue;
        case AttachOutcome::Kind::Refused:
            Log("refused " + path + ": " + outcome.note);
            return ERROR_UNRECOGNIZED_VOLUME;
        case AttachOutcome::Kind::Failed:
            Log("cannot attach " + path + " (" + AttachWayName(way) + " way): " + outcome.note);
            return outcome.error;
        }
    }
    Log("cannot attach " + path + ": " + passedOver);
    return ERROR_NOT_SUPPORTED;
}

bool VirtualDisk::RestoreBacking() {
    const std::string backing = paths::BackingDir(kDiskNumber);
    struct stat st {};
    if (::lstat(backing.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(backing.c_str());
    return paths::EnsureDir(backing, 0700);
}

DWORD VirtualDisk::Mount(const std::uint8_t* input, std::size_t size) {
    const auto index = ReadIndex(input, size);
    if (!index)
        return ERROR_INVALID_PARAMETER;
    const char letter = static_cast<char>('A' + *index);
    if (!volume_ || detachPending_)
        return ERROR_NOT_READY;
    // One drive per disk: asking again for the same letter succeeds, while another letter gets
    // ERROR_BUSY.
    if (filter_ >= 0)
        return letter == letter_ ? ERROR_SUCCESS : ERROR_BUSY;
    const std::string mountPoint = paths::MountPoint(letter);
    if (!paths::EnsureDir(mountPoint, 0700))
        return Win32ErrorFromErrno(errno);
    if (IsMountPoint(mountPoint) && UnmountFuse(mountPoint, false) != 0)
        return ERROR_BUSY;
    const std::string fsdSocket = FsdControlSocketPath();
    const std::string backing = paths::BackingDir(kDiskNumber);
    // If kestrunefsd already answers on its control socket it is asked to mount; otherwise a
    // filter child is started.
    if (FsdProbe(fsdSocket)) {
        // The filter runs already (as the driver service): it mounts the
        // new volume itself.
        std::string payload = backing + '\0' + mountPoint + '\0';
        // The payload is NUL-terminated fields: backing folder, mount point, then optionally the
        // time-range field with the formatted range.
        if (times_)
            payload += FSD_MOUNT_TIMES_FIELD + fsd::FormatTimeRange(*times_) + '\0';
        if (!FsdSendOnce(fsdSocket, IOCTL_FSD_MOUNT_VOLUME, payload.data(), payload.size(), 0,
                         static_cast<int>(programs_.StartTimeout.count()))) {
            const DWORD error = GetLastError();
            Log("kestrunefsd did not mount " + mountPoint);
            return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
        }
        // Success also requires the mount point to appear in mountinfo.
        if (!IsMountPoint(mountPoint))
            return ERROR_GEN_FAILURE;
        // 0 marks a filter that is not a child: Reap watches its mount, and RemoveFilter ends no
        // process.
        filter_ = 0;
        letter_ = letter;
        return ERROR_SUCCESS;
    }
    std::vector<std::string> filter = {
        programs_.Kestrunefsd, "--backing", backing, "--mount", mountPoint, "-f"};
    if (times_) {
        filter.push_back("--time-range");
        filter.push_back(fsd::FormatTimeRange(*times_));
    }
    const pid_t pid = StartChild(filter);
    if (pid < 0)
        return Win32ErrorFromErrno(errno);
    // Ready only when the FUSE mount exists and the filter answers on its socket, within
    // StartTimeout.
    const bool ready = WaitUntil([&] { return IsMountPoint(mountPoint) && FsdProbe(fsdSocket); },
                                 pid, programs_.StartTimeout);
    if (!ready) {
        Log("kestrunefsd did not mount " + mountPoint);
        EndChild(pid, std::chrono::milliseconds(0));
        UnmountFuse(mountPoint, true);
        return ERROR_GEN_FAILURE;
    }
    filter_ = pid;
    letter_ = letter;
    return ERROR_SUCCESS;
}

DWORD VirtualDisk::Unmount(const std::uint8_t* input, std::size_t size) {
    const auto index = ReadIndex(input, size);
    if (!index)
        return ERROR_INVALID_PARAMETER;
    if (!volume_)
        return ERROR_NOT_READY;
    // Without a filter there is nothing to remove, so any valid index succeeds.
    if (filter_ < 0)
        return ERROR_SUCCESS; // attached, but no drive to remove
    // The index must name the drive that is actually mounted.
    if (static_cast<char>('A' + *index) != letter_)
        return ERROR_INVALID_PARAMETER;
    return RemoveFilter(false);
}

DWORD VirtualDisk::RemoveFilter(bool force) {
    const std::string mountPoint = paths::MountPoint(letter_);
    const int e = UnmountFuse(mountPoint, false);
    // EINVAL is treated as already unmounted. A forced removal falls back to a lazy unmount.
    if (e != 0 && e != EINVAL) {
        if (!force)
            return e == EBUSY ? ERROR_BUSY : Win32ErrorFromErrno(e);
        UnmountFuse(mountPoint, true);
    }
    // Without its mount the filter's loop ends by itself (a filter that
    // runs as the driver service goes on without the volume).
    if (filter_ > 0)
        EndChild(filter_, std::chrono::seconds(10));
    // Only a child filter (pid > 0) was ended above, with up to 10 seconds; in every case the
    // drive state is cleared.
    filter_ = -1;
    letter_ = 0;
    return ERROR_SUCCESS;
}

DWORD VirtualDisk::CloseFile(bool force, std::chrono::milliseconds busyWait) {
    if (lockFd_ < 0)
        return ERROR_NOT_READY;
    // An unforced close refuses while a drive is up; a forced one removes the drive first.
    if (filter_ >= 0) {
        if (!force)
            return ERROR_BUSY;
        RemoveFilter(true);
    }
    if (volume_) {
        // A filter that runs as the service lets go of the backing folder
        // a moment after its volume went away; under load that moment can
        // be long.
        const auto deadline = std::chrono::steady_clock::now() + busyWait;
        // Retries every 20 ms while busy until busyWait passes; e.g. a zero wait means a single
        // try.
        int e = volume_->Unmount(false);
        while (e == EBUSY && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            e = volume_->Unmount(false);
        }
        if (e != 0) {
            // An unforced close keeps everything and marks the detach pending. The message is
            // logged only on the first failure, because Reap retries on every request.
            if (!force) {
                if (!detachPending_)
                    Log("the volume of " + image_ +
                        " is still in use; the image is detached once it is free");
                detachPending_ = true;
                return e == EBUSY ? ERROR_BUSY : Win32ErrorFromErrno(e);
            }
            volume_->Unmount(true);
        }
        // The file system writes everything back after the unmount.
        volume_->Finish(programs_.EndTimeout);
        volume_.reset();
        RestoreBacking();
    }
    // A label from SetLabel is written only here, after the file system let go of the image. A
    // failure is logged but does not fail the close.
    if (label_) {
        if (WriteVolumeLabel(image_, *label_) != ERROR_SUCCESS)
            Log("cannot write the volume label of " + image_);
        label_.reset();
    }
    ::close(lockFd_);
    // Closing the fd just above released the flock, so the formatter or another attach can take
    // the image.
    lockFd_ = -1;
    image_.clear();
    times_.reset();
    detachPending_ = false;
    return ERROR_SUCCESS;
}

DWORD VirtualDisk::SetLabel(const std::uint8_t* input, std::size_t size) {
    // The length is checked before anything else, even with no image attached.
    if (size > FILE_DISK_MAX_LABEL)
        return 154; // ERROR_LABEL_TOO_LONG
    // A label is text: control bytes (a NUL among them) would end up in the
    // superblock and in every tool that prints it.
    for (std::size_t i = 0; i < size; ++i) {
        // Bytes 0x00–0x1F and 0x7F are refused; bytes from 0x80 up pass, so UTF-8 labels are
        // allowed.
        if (input[i] < 0x20 || input[i] == 0x7F)
            return ERROR_INVALID_NAME;
    }
    if (lockFd_ < 0 || detachPending_)
        return ERROR_NOT_READY;
    // The mounted file system keeps the superblock and writes it back at
    // its end, so the label is written after that.
    label_ = std::string(reinterpret_cast<const char*>(input), size);
    return ERROR_SUCCESS;
}

void VirtualDisk::Shutdown() {
    // Forced, so the drive and volume come down even while busy.
    if (lockFd_ >= 0)
        CloseFile(true, programs_.DetachTimeout);
}

} // namespace kestrune::filedisk
