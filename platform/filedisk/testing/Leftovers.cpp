/*
 * Frees the mount points and loop devices a test left behind, and checks whether this process can
 * use the kernel's loop-mount way at all.
 */
#include "platform/filedisk/testing/Leftovers.h"

#include "platform/filedisk/loopmount/LoopBackingFile.h"
#include "platform/mounts/MountTable.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kestrune::testing {

std::vector<std::string> FreeLeftovers(const std::string& folder, const std::string& image) {
    std::vector<std::string> freed;
    std::vector<std::string> points;
    for (const std::string& point : mounts::MountPoints()) {
        // The trailing slash keeps folder itself out and stops "/t/a" from matching "/t/ab/x".
        if (point.rfind(folder + "/", 0) == 0)
            points.push_back(point);
    }
    // A reverse sort places "/t/a/b" before "/t/a", so nested mounts are unmounted before the
    // mounts that hold them.
    std::sort(points.rbegin(), points.rend());
    for (const std::string& point : points) {
        // Lazy unmount. Only a zero result counts as freed.
        if (mounts::UnmountFuse(point, true) == 0)
            freed.push_back(point);
    }
    for (const std::string& device : filedisk::LoopDevicesOf(image)) {
        const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        // LOOP_CLR_FD detaches the backing file. A device that fails to open or to detach is left
        // out of the list.
        if (fd >= 0 && ::ioctl(fd, LOOP_CLR_FD, 0) == 0)
            freed.push_back(device);
        if (fd >= 0)
            ::close(fd);
    }
    return freed;
}

// why must not be null. It is written only when the result is false.
bool KernelLoopMountPossible(std::string* why) {
    if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
        *why = "this machine gives this process no loop devices (/dev/loop-control)";
        return false;
    }
    if (::geteuid() != 0) {
        *why = "mounting a loop device needs root";
        return false;
    }
    return true;
}

} // namespace kestrune::testing
