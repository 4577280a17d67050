#include "platform/fsd/daemon/FsdVolume.h"

#include "platform/paths/RealPath.h"
#include "platform/win/Win32Error.h"

#include <fuse3/fuse_lowlevel.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace kestrune::fsd {

namespace {

void NoOp(int) {}

} // namespace

DWORD FsdVolume::OnMountVolume(const std::vector<std::uint8_t>& payload) {
    const std::string text(payload.begin(), payload.end());
    const std::size_t nul = text.find('\0');
    if (nul == std::string::npos || text.empty() || text.back() != '\0')
        return ERROR_INVALID_PARAMETER;
    const std::string backing = text.substr(0, nul);
    const std::string mount = text.substr(nul + 1, text.size() - nul - 2);
    if (backing.empty() || mount.empty() || backing.front() != '/' || mount.front() != '/' ||
        mount.find('\0') != std::string::npos)
        return ERROR_INVALID_PARAMETER;
    return Mount(backing, mount);
}

DWORD FsdVolume::Mount(const std::string& backing, const std::string& mount) {
    if (Active())
        return ERROR_BUSY;
    Release();
    const std::string backingAbs = paths::RealPath(backing).value_or("");
    const std::string mountAbs = paths::RealPath(mount).value_or("");
    if (backingAbs.empty() || mountAbs.empty())
        return ERROR_PATH_NOT_FOUND;
    backingFd_ = ::open(backingAbs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backingFd_ < 0)
        return Win32ErrorFromErrno(errno);

    // The loop thread is woken from its wait with SIGUSR1 when stopped.
    struct sigaction old {};
    sigaction(SIGUSR1, nullptr, &old);
    if (old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = NoOp;
        sigaction(SIGUSR1, &sa, nullptr);
    }

    fs_ = std::make_unique<FsdFilesystem>(broker_, backingAbs, backingFd_);
    fuse_ = fs_->NewFuse();
    if (fuse_ == nullptr || fuse_mount(fuse_, mountAbs.c_str()) != 0) {
        std::fprintf(stderr, "kestrunefsd: cannot mount %s\n", mountAbs.c_str());
        if (fuse_ != nullptr)
            fuse_destroy(fuse_);
        fuse_ = nullptr;
        fs_.reset();
        ::close(backingFd_);
        backingFd_ = -1;
        return ERROR_GEN_FAILURE;
    }
    ended_ = false;
    thread_ = std::thread([this] {
        FsdFilesystem::RunLoop(fuse_);
        // The volume is gone: let go of the backing folder at once, so that
        // the virtual disk can detach it.
        fuse_unmount(fuse_);
        ::close(backingFd_);
        backingFd_ = -1;
        ended_ = true;
    });
    return ERROR_SUCCESS;
}

void FsdVolume::Stop() {
    if (thread_.joinable() && !ended_) {
        fuse_session_exit(fuse_get_session(fuse_));
        fuse_unmount(fuse_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended_ && std::chrono::steady_clock::now() < deadline) {
            pthread_kill(thread_.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Release();
}

void FsdVolume::Release() {
    if (thread_.joinable())
        thread_.join();
    if (fuse_ != nullptr) {
        fuse_unmount(fuse_);
        fuse_destroy(fuse_);
        fuse_ = nullptr;
    }
    fs_.reset();
    if (backingFd_ >= 0) {
        ::close(backingFd_);
        backingFd_ = -1;
    }
}

} // namespace kestrune::fsd
