#pragma once
// An image attached to a loop device and mounted with the kernel's ext2
// driver, by one of two ways: directly (the process has the rights to) or
// through the udisks2 service of the system bus (as a desktop user).
#include <memory>
#include <string>

namespace kestrune::filedisk {

struct LoopAttachResult {
    enum class Kind {
        Mounted,     // the volume is mounted at path, served from device
        Unavailable, // this way cannot be used here: nothing was set up
        Refused,     // the kernel's ext2 driver refuses the image (damaged)
        Failed,      // another error (error holds its errno)
    };
    Kind kind = Kind::Failed;
    int error = 0;
    std::string device; // the loop device, e.g. "/dev/loop3"
    std::string path;   // where the volume is mounted
    std::string reason; // why it is not mounted, for the log

    static LoopAttachResult Mount(std::string device, std::string path) {
        return {Kind::Mounted, 0, std::move(device), std::move(path), {}};
    }
    static LoopAttachResult Not(Kind kind, int error, std::string reason) {
        return {kind, error, {}, {}, std::move(reason)};
    }
};

class ILoopVolume {
public:
    virtual ~ILoopVolume() = default;
    // Attaches the open image file imageFd (named image, for the loop's
    // record) to a free loop device and mounts it. The kernel way mounts at
    // dir; through udisks2 the service picks the mount point. Whatever a
    // failed attach set up is taken down again.
    virtual LoopAttachResult Attach(int imageFd, const std::string& image,
                                    const std::string& dir) = 0;
    // Unmounts the volume: 0 (also when it is no longer mounted), EBUSY while
    // it is in use, or another errno. lazy detaches it even while in use; it
    // goes once the last user lets go.
    virtual int Unmount(bool lazy) = 0;
    // After the unmount: frees the loop device (at the latest when the last
    // user of a lazily detached volume lets go) and waits a bounded while
    // until the kernel has let go of it.
    virtual void Release() = 0;
};

std::unique_ptr<ILoopVolume> MakeKernelLoopVolume();
std::unique_ptr<ILoopVolume> MakeUdisksLoopVolume();

} // namespace kestrune::filedisk
