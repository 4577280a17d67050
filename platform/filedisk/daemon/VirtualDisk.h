#pragma once
// Virtual disk 0 of kestrunefd: the attached image, the file system that
// serves it at the backing mount (the kernel's ext2 driver on a loop device,
// or fuse2fs), and the kestrunefsd filter that makes it a drive. Runs on the
// daemon's one thread.
#include "platform/filedisk/daemon/AttachedVolume.h"
#include "platform/fsd/FsdTimeRange.h"
#include "platform/win/WinTypes.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrune::filedisk {

struct VirtualDiskPrograms {
    std::string Fuse2fs = "/usr/bin/fuse2fs";
    std::string Loopmount;   // kestrune-loopmount beside the daemon
    std::string Kestrunefsd; // kestrunefsd beside the daemon
    // The ways to serve an image, tried in this order until one can be
    // used here.
    std::vector<AttachWay> Ways{AttachWay::Kernel, AttachWay::Udisks, AttachWay::Fuse2fs};
    std::chrono::milliseconds StartTimeout{20000};
    std::chrono::milliseconds EndTimeout{60000};
    // How long a detach waits for the backing mount to be let go (a filter
    // that runs as the service closes it a moment after its drive went).
    std::chrono::milliseconds DetachTimeout{10000};
};

class VirtualDisk {
public:
    explicit VirtualDisk(VirtualDiskPrograms programs);
    ~VirtualDisk();
    VirtualDisk(const VirtualDisk&) = delete;
    VirtualDisk& operator=(const VirtualDisk&) = delete;

    // One control request; ERROR_SUCCESS or the Win32 error of the answer.
    DWORD Control(DWORD code, const std::uint8_t* input, std::size_t size);

    // Removes the drive and detaches the image whatever is open on them
    // (the daemon is ending).
    void Shutdown();

private:
    DWORD OpenFile(const std::uint8_t* input, std::size_t size);
    // Detaches the image. Unless force, waits up to busyWait for the
    // backing mount to be free; when it stays in use the detach is left
    // pending (ERROR_BUSY) and finished by a later request.
    DWORD CloseFile(bool force, std::chrono::milliseconds busyWait);
    DWORD Mount(const std::uint8_t* input, std::size_t size);
    DWORD Unmount(const std::uint8_t* input, std::size_t size);
    DWORD RemoveFilter(bool force);
    DWORD SetLabel(const std::uint8_t* input, std::size_t size);
    // Serves the locked image by the first way that can be used here.
    DWORD Attach(int fd, const std::string& path);
    // The backing folder as a folder of ours again (after udisks2 mounted
    // the volume elsewhere it is a link to that mount). False with errno
    // when it cannot be made.
    bool RestoreBacking();
    // Notices children that ended on their own.
    void Reap();
    void Log(const std::string& text) const;

    VirtualDiskPrograms programs_;
    std::string image_; // POSIX path of the attached image, empty when none
    // The file times the attached image holds, when fewer than the system's:
    // the filter keeps times set through the drive within them.
    std::optional<fsd::FsdTimeRange> times_;
    int lockFd_ = -1;                        // holds the flock of the attached image
    std::unique_ptr<AttachedVolume> volume_; // serves the attached image
    pid_t filter_ = -1; // kestrunefsd: -1 none, 0 the running service, else our own child
    char letter_ = 0;   // the drive letter while mounted
    std::optional<std::string> label_;
    // A detach was asked for and could not finish: the image is no drive
    // any more and is detached as soon as its backing mount is free.
    bool detachPending_ = false;
};

} // namespace kestrune::filedisk
