/*
 * Serves one FUSE volume at a time. OnMountVolume parses the payload into paths and an optional
 * time range and hands them to Mount. Mount resolves and checks both folders, opens the backing
 * folder, and runs the FsdFilesystem loop on its own thread. When that loop returns, the thread
 * unmounts, closes backingFd_ and sets ended_. Stop makes the loop exit, signalling the thread
 * until ended_ or 30 seconds pass; Release then joins the thread and frees the file system.
 */
#include "platform/fsd/daemon/FsdVolume.h"

#include "platform/fsd/FsdControlCodes.h"
#include "platform/paths/RealPath.h"
#include "platform/win/Win32Error.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string_view>
#include <unistd.h>

namespace kestrune::fsd {

namespace {

void NoOp(int) {}

} // namespace

DWORD FsdVolume::OnMountVolume(const std::vector<std::uint8_t>& payload) {
    // The payload is NUL-terminated fields: backing, mount, and optionally the times field.
    const std::string text(payload.begin(), payload.end());
    if (text.empty() || text.back() != '\0')
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> fields;
    // As the text ends with NUL, find always succeeds; consecutive NULs give empty fields, refused
    // below for the two paths.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t nul = text.find('\0', start);
        fields.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    if (fields.size() < 2 || fields.size() > 3)
        return ERROR_INVALID_PARAMETER;
    const std::string& backing = fields[0];
    const std::string& mount = fields[1];
    if (backing.empty() || mount.empty() || backing.front() != '/' || mount.front() != '/')
        return ERROR_INVALID_PARAMETER;
    std::optional<FsdTimeRange> times;
    if (fields.size() == 3) {
        constexpr std::string_view kTimes = FSD_MOUNT_TIMES_FIELD;
        // rfind at position 0 is a prefix test: the third field must start with the times marker.
        if (fields[2].rfind(kTimes, 0) != 0)
            return ERROR_INVALID_PARAMETER;
        times = ParseTimeRange(std::string_view(fields[2]).substr(kTimes.size()));
        if (!times)
            return ERROR_INVALID_PARAMETER;
    }
    return Mount(backing, mount, times);
}

DWORD CheckMountPoint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ERROR_DIRECTORY;
    }
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return Win32ErrorFromErrno(errno);
    }
    DWORD result = ERROR_SUCCESS;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            result = ERROR_DIR_NOT_EMPTY;
            break;
        }
    }
    ::closedir(dir);
    return result;
}

bool MountsOverItsBacking(const std::string& backing, const std::string& mount) {
    // A backing of "/" contains every mount point. With backing /a, the mount /ab is outside it
    // (its next character is 'b'), while /a/b lies inside.
    if (mount == backing || backing == "/")
        return true;
    return mount.size() > backing.size() && mount.compare(0, backing.size(), backing) == 0 &&
           mount[backing.size()] == '/';
}

DWORD FsdVolume::Mount(const std::string& backing, const std::string& mount,
                       std::optional<FsdTimeRange> times) {
    if (Active())
        return ERROR_BUSY;
    // Joins and frees a volume whose loop already ended, before a new one takes its fields.
    Release();
    // Both paths are resolved so that symlinks or ".." cannot hide a mount inside its backing
    // folder; a path that cannot be resolved becomes empty and is refused.
    const std::string backingAbs = paths::RealPath(backing).value_or("");
    const std::string mountAbs = paths::RealPath(mount).value_or("");
    if (backingAbs.empty() || mountAbs.empty())
        return ERROR_PATH_NOT_FOUND;
    if (MountsOverItsBacking(backingAbs, mountAbs)) {
        std::fprintf(stderr,
                     "kestrunefsd: refused to mount %s: it is the folder to be served there, or "
                     "lies in it (%s)\n",
                     mountAbs.c_str(), backingAbs.c_str());
        return ERROR_INVALID_PARAMETER;
    }
    if (const DWORD e = CheckMountPoint(mountAbs))
        return e;
    backingFd_ = ::open(backingAbs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingFd_ < 0)
        return Win32ErrorFromErrno(errno);

    // The loop thread is woken from its wait with SIGUSR1 when stopped.
    struct sigaction old {};
    sigaction(SIGUSR1, nullptr, &old);
    // The default action of SIGUSR1 ends the process, so a no-op handler is installed. It has no
    // SA_RESTART, so the thread's blocking wait returns with EINTR. A handler already present is
    // left alone.
    if (old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = NoOp;
        sigaction(SIGUSR1, &sa, nullptr);
    }

    fs_ = std::make_unique<FsdFilesystem>(broker_, backingAbs, backingFd_, times);
    if (!fs_->Mount(mountAbs)) {
        // A failed mount undoes what this call opened, leaving the volume inactive.
        fs_.reset();
        ::close(backingFd_);
        backingFd_ = -1;
        return ERROR_GEN_FAILURE;
    }
    ended_ = false;
    // The thread itself closes backingFd_ and marks ended_ last, so Active turns false only after
    // cleanup.
    thread_ = std::thread([this] {
        fs_->RunLoop();
        // The volume is gone: let go of the backing folder at once, so that
        // the virtual disk can detach it.
        fs_->Quiesce();
        fs_->Unmount();
        ::close(backingFd_);
        backingFd_ = -1;
        ended_ = true;
    });
    return ERROR_SUCCESS;
}

void FsdVolume::Stop() {
    // With ended_ set the loop finished already and only Release remains.
    if (thread_.joinable() && !ended_) {
        fs_->Exit();
        fs_->Unmount();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The signal is repeated every 20 ms because one sent before the thread enters its wait
        // would be lost. After 30 seconds the signalling stops, and Release joins regardless.
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            pthread_kill(thread_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Release();
}

void FsdVolume::Release() {
    // The join comes before fs_ is reset, because the thread uses fs_ until it returns.
    if (thread_.joinable())
        thread_.join();
    fs_.reset();
    // After the thread ran, backingFd_ is -1 already; this closes it only when no thread took it
    // over.
    if (backingFd_ >= 0) {
        ::close(backingFd_);
        backingFd_ = -1;
    }
}

} // namespace kestrune::fsd
