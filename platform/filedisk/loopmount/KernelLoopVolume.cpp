// The kernel way: a free loop device from /dev/loop-control, bound to the
// image with autoclear (the kernel frees it once its last user, the mount,
// lets go), and mount(2) with the ext2 driver. Needs the rights to set up
// loop devices and to mount (root).
#include "platform/filedisk/loopmount/LoopBackingFile.h"
#include "platform/filedisk/loopmount/LoopVolume.h"
#include "platform/paths/RealPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace kestrune::filedisk {

namespace {

using Kind = LoopAttachResult::Kind;
constexpr auto Outcome = LoopAttachResult::Not;

std::string Because(const std::string& what, int error) {
    return what + " (" + std::strerror(error) + ")";
}

// Errors that say this process may not do it, or the machine has no such
// thing: the next way is tried.
bool NotHere(int error) {
    return error == EPERM || error == EACCES || error == ENOENT || error == ENXIO ||
           error == ENODEV;
}

// Binds the loop device fd to the image. 0, or the errno.
int Bind(int fd, int imageFd, const std::string& image) {
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    std::strncpy(reinterpret_cast<char*>(info.lo_file_name), image.c_str(), LO_NAME_SIZE - 1);
    loop_config config{};
    config.fd = static_cast<__u32>(imageFd);
    config.info = info;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOTTY)
        return errno;
    // Kernels before 5.8 bind in two steps.
    if (::ioctl(fd, LOOP_SET_FD, imageFd) != 0)
        return errno;
    if (::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
        const int e = errno;
        ::ioctl(fd, LOOP_CLR_FD, 0);
        return e;
    }
    return 0;
}

class KernelLoopVolume : public ILoopVolume {
public:
    LoopAttachResult Attach(int imageFd, const std::string& image,
                            const std::string& dir) override {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            const int e = errno;
            return Outcome(NotHere(e) ? Kind::Unavailable : Kind::Failed, e,
                           Because("no loop devices for this process: /dev/loop-control", e));
        }
        int fd = -1;
        int number = -1;
        int bindError = EBUSY;
        // Other programs take free devices too: one taken between the
        // question and the binding is skipped.
        for (int attempt = 0; attempt < 64 && bindError == EBUSY; ++attempt) {
            number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                bindError = errno;
                break;
            }
            const std::string device = "/dev/loop" + std::to_string(number);
            fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            for (int wait = 0; fd < 0 && errno == ENOENT && wait < 100; ++wait) {
                // Without a device file system the node comes a moment later.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
            }
            if (fd < 0) {
                bindError = errno;
                break;
            }
            bindError = Bind(fd, imageFd, image);
            if (bindError != 0) {
                ::close(fd);
                fd = -1;
            }
        }
        ::close(control);
        if (fd < 0) {
            return Outcome(NotHere(bindError) ? Kind::Unavailable : Kind::Failed, bindError,
                           Because("cannot set up a loop device", bindError));
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        // The records of the drive are user attributes: asked for, as the
        // ext2 driver proper leaves them off unless the volume says so (the
        // ext4 driver serving ext2 has them on anyway).
        int mounted =
            ::mount(device.c_str(), dir.c_str(), "ext2", MS_NOSUID | MS_NODEV, "user_xattr");
        if (mounted != 0 && errno == EINVAL)
            mounted = ::mount(device.c_str(), dir.c_str(), "ext2", MS_NOSUID | MS_NODEV, nullptr);
        if (mounted != 0) {
            const int e = errno;
            ::ioctl(fd, LOOP_CLR_FD, 0);
            ::close(fd);
            // The superblock was read already: what the driver refuses now
            // is the rest of the file system.
            const bool damaged = e == EINVAL || e == EUCLEAN || e == EBADMSG;
            return Outcome(damaged      ? Kind::Refused
                           : NotHere(e) ? Kind::Unavailable
                                        : Kind::Failed,
                           e, Because("the kernel's ext2 driver does not mount " + device, e));
        }
        // From here the mount alone holds the device; autoclear frees it
        // with the unmount.
        ::close(fd);
        imageFd_ = imageFd;
        device_ = device;
        dir_ = dir;
        image_ = paths::RealPath(image).value_or(image);
        return LoopAttachResult::Mount(device, dir);
    }

    int Unmount(bool lazy) override {
        if (device_.empty())
            return 0;
        if (::umount2(dir_.c_str(), lazy ? MNT_DETACH : 0) == 0)
            return 0;
        return errno == EINVAL || errno == ENOENT ? 0 : errno;
    }

    void Release() override {
        if (device_.empty())
            return;
        WaitUntilLoopFree(device_, image_, std::chrono::seconds(10));
        ::fdatasync(imageFd_);
        device_.clear();
    }

private:
    int imageFd_ = -1;
    std::string device_; // the loop device while mounted
    std::string dir_;
    std::string image_;
};

} // namespace

std::unique_ptr<ILoopVolume> MakeKernelLoopVolume() {
    return std::make_unique<KernelLoopVolume>();
}

} // namespace kestrune::filedisk
