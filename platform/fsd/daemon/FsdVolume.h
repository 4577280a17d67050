#pragma once
// A volume the filter is asked to serve while it runs (the virtual-disk
// driver attached an image and made it a drive): the FUSE file system over
// the backing folder at the mount point, served on a thread of its own until
// the mount goes away (the drive is unmounted) or Stop.
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdFilesystem.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kestrune::fsd {

// ERROR_SUCCESS when path is an empty folder a volume can be mounted on,
// else ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY or ERROR_DIR_NOT_EMPTY.
DWORD CheckMountPoint(const std::string& path);

// Whether the mount point is the backing folder or lies inside it (both
// resolved): the filter would then serve itself, and every look at it hang.
bool MountsOverItsBacking(const std::string& backing, const std::string& mount);

class FsdVolume {
public:
    explicit FsdVolume(FsdBroker& broker) : broker_(broker) {}
    ~FsdVolume() { Stop(); }
    FsdVolume(const FsdVolume&) = delete;
    FsdVolume& operator=(const FsdVolume&) = delete;

    // The answer to IOCTL_FSD_MOUNT_VOLUME: mounts the filter over backing
    // at mount (both absolute folders), keeping the times set through it
    // within the range the payload may give (FsdTimeRange.h). ERROR_SUCCESS; ERROR_BUSY while
    // another volume is served; ERROR_INVALID_PARAMETER for a bad payload
    // or a mount point that is the backing folder or lies in it;
    // ERROR_DIRECTORY when the mount point is no folder, ERROR_DIR_NOT_EMPTY
    // when it holds anything (a mount there would hide it or block the
    // drive's own); ERROR_PATH_NOT_FOUND or ERROR_GEN_FAILURE when it cannot
    // be mounted.
    DWORD OnMountVolume(const std::vector<std::uint8_t>& payload);

    DWORD Mount(const std::string& backing, const std::string& mount,
                std::optional<FsdTimeRange> times = std::nullopt);
    // Whether a volume is being served.
    bool Active() const { return thread_.joinable() && !ended_; }
    // Ends the service of the volume (unmounting it lazily) and waits.
    void Stop();

private:
    void Release(); // after the loop ended

    FsdBroker& broker_;
    std::unique_ptr<FsdFilesystem> fs_;
    int backingFd_ = -1;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

} // namespace kestrune::fsd
