#include "platform/conapi/sim/SimTransfer.h"

#include "platform/conapi/ConaResultCodes.h"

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

std::string TempPath(const std::string& dir) {
    static std::atomic<std::uint64_t> counter{0};
    return dir + "/" + CONA_PARTIAL_NAME_PREFIX + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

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

private:
    int fd_;
};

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

std::uint32_t RunTransfer(const TransferSpec& spec) {
    SimRuntime& rt = SimRuntime::Get();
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
    const std::string temp = TempPath(spec.tempDir);
    Fd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (out.get() < 0)
        return ResultFromErrno(errno, !spec.toPhone);

    auto fail = [&](std::uint32_t code) {
        close(out.release());
        unlink(temp.c_str());
        return code;
    };
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t done = 0;
    std::vector<char> buf(kChunk);
    while (done < spec.size || (done == 0 && spec.size == 0)) {
        if (cancelled())
            return fail(ECONA_CANCELLED);
        if (!IsAttached(spec.serial))
            return fail(ECONA_CONNECTION_LOST);
        if (stopAt && done >= *stopAt) {
            if (stopCode == ECONA_CONNECTION_LOST)
                SetAttached(spec.serial, false);
            if (!keepPartial)
                return fail(stopCode);
            close(out.release());
            TransferSpec partial = spec;
            partial.overwrite = true;
            Place(temp, partial);
            return stopCode;
        }
        std::uint64_t n = std::min<std::uint64_t>(kChunk, spec.size - done);
        if (stopAt)
            n = std::min<std::uint64_t>(n, *stopAt - done);
        if (n > 0) {
            const char* src = buf.data();
            if (in.get() >= 0) {
                const ssize_t got = read(in.get(), buf.data(), n);
                if (got <= 0)
                    return fail(ECONA_FAILED); // the source shrank or failed
                n = static_cast<std::uint64_t>(got);
            } else {
                src = spec.data + done;
            }
            for (std::uint64_t w = 0; w < n;) {
                const ssize_t put = write(out.get(), src + w, n - w);
                if (put < 0)
                    return fail(ResultFromErrno(errno, !spec.toPhone));
                w += static_cast<std::uint64_t>(put);
            }
            done += n;
        }
        if (faults.throttle) {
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
        futimens(out.get(), times);
    }
    if (close(out.release()) != 0)
        return fail(ResultFromErrno(errno, !spec.toPhone));
    return Place(temp, spec);
}

} // namespace kestrune::conasim
