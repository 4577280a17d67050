// kestrune-loopmount: serves a drive image with the kernel's ext2 driver
// for kestrunefd, through a loop device it sets up directly (with the rights
// to) or through udisks2, and takes both down again when its volume is
// detached or kestrunefd is gone, so that no mount or loop device outlives
// the attach. kestrunefd starts it with the locked image as descriptor 3 and
// speaks to it in lines (LoopMountLines.h).
#include "platform/filedisk/loopmount/LoopMountLines.h"
#include "platform/filedisk/loopmount/LoopVolume.h"
#include "platform/mounts/MountTable.h"
#include "platform/process/StopSignals.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::filedisk;

namespace {

constexpr const char* kUsage =
    "usage: kestrune-loopmount --way kernel|udisks IMAGE DIR\n"
    "\n"
    "Serves the ext2 drive image IMAGE, open as descriptor 3, with the kernel's\n"
    "ext2 driver: attached to a loop device and mounted at DIR (--way kernel,\n"
    "which needs the rights to), or where udisks2 mounts it (--way udisks).\n"
    "kestrunefd runs it and speaks to it on its standard input and output.\n";

void Say(std::string line) {
    // One line: a reason from a service may hold line breaks.
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    const std::string text = line + "\n";
    // A reader that is gone does not matter: the end of the input follows.
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

// The end of the input or a signal: unmount, waiting a few seconds for
// users to let go, else lazily; then free the device.
void TakeDown(ILoopVolume& volume) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int e = volume.Unmount(false);
    while (e == EBUSY && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        e = volume.Unmount(false);
    }
    if (e != 0)
        volume.Unmount(true);
    volume.Release();
}

// Reads the mount table through fd to its end, so that poll reports the
// next change.
void Drain(int fd) {
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Serves the mounted volume until it is detached. The exit code.
int Serve(ILoopVolume& volume, const std::string& path, int stopFd) {
    const int table = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    Drain(table);
    std::string input;
    for (;;) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {stopFd, POLLIN, 0}, {table, POLLPRI, 0}};
        if (::poll(fds, table >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            break;
        if (table >= 0 && fds[2].revents != 0) {
            Drain(table);
            if (!mounts::IsMountPoint(path)) {
                // Unmounted by someone else: nothing left to serve.
                volume.Release();
                return 0;
            }
        }
        if (fds[0].revents == 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        input.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos;) {
            const std::string command = input.substr(0, end);
            input.erase(0, end + 1);
            if (command != loopmount::kUnmount && command != loopmount::kUnmountLazy) {
                Say(std::string(loopmount::kError) + " " + std::to_string(EINVAL));
                continue;
            }
            const int e = volume.Unmount(command == loopmount::kUnmountLazy);
            if (e == 0) {
                volume.Release();
                Say(loopmount::kUnmounted);
                if (table >= 0)
                    ::close(table);
                return 0;
            }
            Say(e == EBUSY ? std::string(loopmount::kBusy)
                           : std::string(loopmount::kError) + " " + std::to_string(e));
        }
    }
    if (table >= 0)
        ::close(table);
    TakeDown(volume);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const bool kernel =
        argc == 5 && std::strcmp(argv[1], "--way") == 0 && std::strcmp(argv[2], "kernel") == 0;
    const bool udisks =
        argc == 5 && std::strcmp(argv[1], "--way") == 0 && std::strcmp(argv[2], "udisks") == 0;
    if (!kernel && !udisks) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string image = argv[3];
    const std::string dir = argv[4];
    if (::fcntl(loopmount::kImageFd, F_GETFD) < 0) {
        std::fputs("kestrune-loopmount: the image is not open as descriptor 3\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
    }
    ::fcntl(loopmount::kImageFd, F_SETFD, FD_CLOEXEC);

    // A stop asked for while the volume is being set up is taken once it is
    // up, so that nothing set up is left behind.
    const int stopFd = process::StopSignalFd();

    auto volume = kernel ? MakeKernelLoopVolume() : MakeUdisksLoopVolume();
    const LoopAttachResult r = volume->Attach(loopmount::kImageFd, image, dir);
    switch (r.kind) {
    case LoopAttachResult::Kind::Mounted:
        Say(std::string(loopmount::kMounted) + " " + r.device + " " + r.path);
        break;
    case LoopAttachResult::Kind::Unavailable:
        Say(std::string(loopmount::kUnavailable) + " " + r.reason);
        return 3;
    case LoopAttachResult::Kind::Refused:
        Say(std::string(loopmount::kRefused) + " " + r.reason);
        return 4;
    case LoopAttachResult::Kind::Failed:
        Say(std::string(loopmount::kFailed) + " " + std::to_string(r.error) + " " + r.reason);
        return 1;
    }
    return Serve(*volume, r.path, stopFd);
}
