/*
 * Writes a transfer's bytes, from a host file or from memory, into its destination while applying
 * the phone's fault rules. A destination that did not exist is opened with O_EXCL and written in
 * place; otherwise a uniquely named temporary file in tempDir is written, and Place renames it
 * over dest, replacing or refusing an existing file according to overwrite. The copy loop moves at
 * most 64 KiB per pass, rechecks cancel and the attached marker, stops at a fault's byte, paces
 * itself to the throttle and reports progress to the handle's listener.
 */
#include "platform/conapi/sim/SimTransfer.h"

#include "platform/conapi/ConaResultCodes.h"
#include "platform/paths/Locations.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kestrune::conasim {

namespace {

constexpr std::uint64_t kChunk = 64 * 1024;

// The process id plus a per-process counter gives concurrent transfers in this process distinct
// names.
std::string TempPath(const std::string& dir) {
    static std::atomic<std::uint64_t> counter{0};
    return dir + "/" + CONA_PARTIAL_NAME_PREFIX + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

// OnFileOperation takes 32-bit sizes, so any larger value is reported as 0xFFFFFFFF.
std::uint32_t Clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int fd) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The callback is counted in flight and its thread recorded under mu, then the listener is called
// unlocked; the notify after the decrement wakes code waiting for callbacks to finish. State 2
// marks the last notification, and with size 0 the first call already sends it.
void Progress(const TransferSpec& spec, std::uint64_t transferred) {
    SimRuntime& rt = SimRuntime::Get();
    IFSAPINotify* listener = nullptr;
    {
        std::lock_guard<std::mutex> lock(rt.mu);
        listener = spec.fs->listener;
        if (!listener)
            return;
        ++spec.fs->callbacksInFlight;
        spec.fs->callbackThread = std::this_thread::get_id();
    }
    const std::uint32_t state = transferred >= spec.size ? 2 : 1;
    listener->OnFileOperation(spec.function, state, Clamp32(transferred), Clamp32(spec.size));
    std::lock_guard<std::mutex> lock(rt.mu);
    --spec.fs->callbacksInFlight;
    rt.cv.notify_all();
}

// Moves the finished temporary file to dest.
std::uint32_t Place(const std::string& temp, const TransferSpec& spec) {
    // Without overwrite, RENAME_NOREPLACE fails with EEXIST instead of replacing dest; on any
    // failure the temporary file is removed, and errors count as PC-side when copying from the
    // phone.
    const int r = spec.overwrite ? std::rename(temp.c_str(), spec.dest.c_str())
                                 : renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, spec.dest.c_str(),
                                             RENAME_NOREPLACE);
    if (r == 0)
        return 0;
    const int err = errno;
    unlink(temp.c_str());
    return err == EEXIST ? ECONA_FILE_ALREADY_EXIST : ResultFromErrno(err, !spec.toPhone);
}

} // namespace

std::uint32_t ResultFromErrno(int err, bool pcSide) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return ECONA_MEMORY_FULL;
    case ENOMEM:
        return ECONA_NOT_ENOUGH_MEMORY;
    case EACCES:
    case EPERM:
    case EROFS:
        return pcSide ? ECONA_FOLDER_NO_PERMISSION_ON_PC : ECONA_FOLDER_NO_PERMISSION;
    case ENOENT:
    case ENOTDIR:
        return ECONA_FOLDER_NOT_FOUND;
    case EEXIST:
        return ECONA_FILE_ALREADY_EXIST;
    case ENAMETOOLONG:
        return ECONA_FILE_NAME_TOO_LONG;
    default:
        return ECONA_FAILED;
    }
}

namespace {

// How often a running copy looks whether its phone is still attached: a
// phone pulled meanwhile stops the copy within this time.
constexpr auto kAttachedCheck = std::chrono::milliseconds(20);

// Copies n bytes from in to out inside the kernel where the two file
// systems allow it, else through buf. The number copied; 0 when the source
// ended early, -1 (errno set) on failure.
ssize_t CopyChunk(int in, int out, std::vector<char>& buf, std::uint64_t n, bool* inKernel) {
    // Once copy_file_range reports that it cannot work between these files, inKernel stays false
    // for the rest of the transfer and every later chunk goes through buf; any other error fails
    // the chunk.
    if (*inKernel) {
        const ssize_t got = copy_file_range(in, nullptr, out, nullptr, n, 0);
        if (got >= 0)
            return got;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return -1;
        *inKernel = false; // not between these two file systems: read and write
    }
    const ssize_t got = read(in, buf.data(), n);
    if (got <= 0)
        return got;
    for (ssize_t w = 0; w < got;) {
        const ssize_t put = write(out, buf.data() + w, static_cast<std::size_t>(got - w));
        if (put < 0)
            return -1;
        w += put;
    }
    return got;
}

} // namespace

std::uint32_t RunTransfer(const TransferSpec& spec) {
    SimRuntime& rt = SimRuntime::Get();
    // Example: toPhone, size 200000, memory full at 100000 and disconnect at 150000 gives stopAt
    // 100000 with ECONA_MEMORY_FULL. A disconnect wins only when it is strictly earlier, and a
    // fault byte at or past size never fires.
    const FaultSet faults = rt.Faults(spec.serial);
    // The byte at which a fault stops the transfer, and which fault it is.
    std::optional<std::uint64_t> stopAt;
    std::uint32_t stopCode = 0;
    bool keepPartial = false;
    if (spec.toPhone && faults.memoryFullAt && *faults.memoryFullAt < spec.size) {
        stopAt = faults.memoryFullAt;
        stopCode = ECONA_MEMORY_FULL;
        keepPartial = faults.memoryFullPartial;
    }
    if (faults.disconnectAt && *faults.disconnectAt < spec.size &&
        (!stopAt || *faults.disconnectAt < *stopAt)) {
        stopAt = faults.disconnectAt;
        stopCode = ECONA_CONNECTION_LOST;
        keepPartial = faults.disconnectPartial;
    }
    const bool progress = spec.fs && !faults.noProgress;
    auto cancelled = [&] { return spec.fs && spec.fs->cancel && !faults.ignoreCancel; };

    Fd in(spec.source.empty() ? -1 : open(spec.source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!spec.source.empty() && in.get() < 0)
        return errno == ENOENT ? ECONA_FILE_NOT_FOUND : ResultFromErrno(errno, spec.toPhone);
    // A new file is written in place and removed again if the copy fails; a
    // file that is replaced stays as it was until all bytes are there.
    std::string written = spec.dest;
    Fd out(spec.direct ? open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1);
    const bool direct = out.get() >= 0;
    if (!direct) {
        // direct was set because dest did not exist; if dest has appeared since and overwrite is
        // allowed, the copy falls back to a temporary file.
        if (spec.direct && errno == EEXIST && !spec.overwrite)
            return ECONA_FILE_ALREADY_EXIST; // made meanwhile by someone else
        paths::EnsureDir(spec.tempDir);
        written = TempPath(spec.tempDir);
        out.reset(open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    }
    if (out.get() < 0)
        return ResultFromErrno(errno, !spec.toPhone);

    // Closes and unlinks whatever is being written: the new dest itself when direct, else only the
    // temporary file, so an existing dest is left as it was.
    auto fail = [&](std::uint32_t code) {
        close(out.release());
        unlink(written.c_str());
        return code;
    };
    const auto start = std::chrono::steady_clock::now();
    auto attachedSeen = start;
    bool inKernel = true;
    std::uint64_t done = 0;
    std::vector<char> buf(kChunk);
    // The second condition gives a zero-byte transfer one pass, so cancel, the attached check and
    // a final progress call still happen before the break below.
    while (done < spec.size || (done == 0 && spec.size == 0)) {
        if (cancelled())
            return fail(ECONA_CANCELLED);
        if (const auto now = std::chrono::steady_clock::now();
            done == 0 || now - attachedSeen >= kAttachedCheck) {
            if (!rt.files.Attached(spec.serial))
                return fail(ECONA_CONNECTION_LOST);
            attachedSeen = now;
        }
        if (stopAt && done >= *stopAt) {
            // Clears the phone's attached marker, as a pulled cable would, so later calls on the
            // phone find it detached.
            if (stopCode == ECONA_CONNECTION_LOST)
                SetAttached(spec.serial, false);
            if (!keepPartial)
                return fail(stopCode);
            // When the partial file is kept, a direct file stays at dest as it is, and a temporary
            // one replaces dest regardless of overwrite.
            close(out.release());
            if (!direct) {
                TransferSpec partial = spec;
                partial.overwrite = true;
                Place(written, partial);
            }
            return stopCode;
        }
        std::uint64_t n = std::min<std::uint64_t>(kChunk, spec.size - done);
        // Chunks end exactly at the fault byte: with stopAt 100000 the passes copy 65536 and then
        // 34464 bytes, and the next pass stops with done equal to stopAt.
        if (stopAt)
            n = std::min<std::uint64_t>(n, *stopAt - done);
        if (n > 0) {
            if (in.get() >= 0) {
                const ssize_t got = CopyChunk(in.get(), out.get(), buf, n, &inKernel);
                if (got < 0)
                    return fail(ResultFromErrno(errno, !spec.toPhone));
                if (got == 0)
                    return fail(ECONA_FAILED); // the source shrank
                n = static_cast<std::uint64_t>(got);
            } else {
                for (std::uint64_t w = 0; w < n;) {
                    const ssize_t put = write(out.get(), spec.data + done + w, n - w);
                    if (put < 0)
                        return fail(ResultFromErrno(errno, !spec.toPhone));
                    w += static_cast<std::uint64_t>(put);
                }
            }
            done += n;
        }
        if (faults.throttle) {
            // throttle is in bytes per second, and the deadline counts from start, so time spent
            // copying is included: 131072 bytes at throttle 65536 are due 2 s after start.
            const auto due = start + std::chrono::microseconds(done * 1000000ull / faults.throttle);
            std::this_thread::sleep_until(due);
        }
        if (progress)
            Progress(spec, done);
        if (spec.size == 0)
            break;
    }
    // A cancel asked for in the last notification still counts.
    if (cancelled())
        return fail(ECONA_CANCELLED);
    if (spec.mtime) {
        const struct timespec times[2] = {*spec.mtime, *spec.mtime};
        // The time is set on the open descriptor before close and Place, so the renamed file keeps
        // it.
        futimens(out.get(), times);
    }
    if (close(out.release()) != 0)
        return fail(ResultFromErrno(errno, !spec.toPhone));
    return direct ? 0 : Place(written, spec);
}

} // namespace kestrune::conasim
