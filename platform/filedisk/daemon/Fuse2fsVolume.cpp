// The fall-back way: fuse2fs serves the image at the backing mount as a
// FUSE file system of the daemon's user.
#include "platform/filedisk/daemon/AttachedVolume.h"
#include "platform/filedisk/daemon/ChildProcess.h"
#include "platform/mounts/MountTable.h"
#include "platform/win/Win32Error.h"

#include <cerrno>
#include <unistd.h>

namespace kestrune::filedisk {

namespace {

// Tracks one fuse2fs child by its pid and the folder it mounts.
class Fuse2fsVolume : public AttachedVolume {
public:
    Fuse2fsVolume(pid_t pid, std::string dir) : pid_(pid), dir_(std::move(dir)) {}
    ~Fuse2fsVolume() override { Finish(std::chrono::milliseconds(0)); }

    const std::string& Path() const override { return dir_; }

    // Reports the end only once. When the child is first seen to have ended, pid_ is cleared so
    // that later calls return false. The mount it left behind is then detached lazily.
    bool Ended() override {
        if (pid_ < 0 || !ChildEnded(pid_))
            return false;
        pid_ = -1;
        mounts::UnmountFuse(dir_, true); // the mount of a daemon that is gone
        return true;
    }

    int Unmount(bool lazy) override {
        const int e = mounts::UnmountFuse(dir_, lazy);
        // EINVAL from the unmount is treated as nothing left to unmount and reported as 0.
        return e == EINVAL ? 0 : e;
    }

    void Finish(std::chrono::milliseconds timeout) override {
        // fuse2fs writes the file system back after the mount is gone.
        EndChild(pid_, timeout);
        pid_ = -1;
    }

private:
    pid_t pid_;
    std::string dir_;
};

} // namespace

// Builds the -o option string. The fixed part sets 60-second FUSE entry, negative and attribute
// cache timeouts. fakeroot is appended only when the effective uid is not 0.
std::string Fuse2fsOptions() {
    std::string options =
        "rw,fsname=kestrunefd0,entry_timeout=60,negative_timeout=60,attr_timeout=60";
    if (::geteuid() != 0)
        options += ",fakeroot";
    return options;
}

std::vector<std::string> Fuse2fsCommand(const std::string& program, const std::string& image,
                                        const std::string& dir) {
    // -f keeps fuse2fs in the foreground, so the pid StartChild returns stays the serving process.
    // -s makes it single-threaded.
    return {program, image, dir, "-f", "-s", "-o", Fuse2fsOptions()};
}

AttachOutcome AttachWithFuse2fs(const AttachPrograms& programs, int fd, const std::string& image,
                                const std::string& dir) {
    AttachOutcome outcome;
    const pid_t pid = StartChild(Fuse2fsCommand(programs.Fuse2fs, image, dir), fd);
    if (pid < 0) {
        outcome.error = Win32ErrorFromErrno(errno);
        outcome.note = "cannot run " + programs.Fuse2fs;
        return outcome;
    }
    // Success is judged by dir appearing as a mount point within StartTimeout. Otherwise the child
    // is ended and any partial mount is detached lazily.
    if (!WaitUntil([&] { return mounts::IsMountPoint(dir); }, pid, programs.StartTimeout)) {
        EndChild(pid, std::chrono::milliseconds(0));
        mounts::UnmountFuse(dir, true);
        outcome.error = ERROR_GEN_FAILURE;
        outcome.note = "fuse2fs did not mount it";
        return outcome;
    }
    outcome.kind = AttachOutcome::Kind::Attached;
    outcome.note = "with fuse2fs";
    // The volume takes over the pid; from here its Finish or destructor ends the child.
    outcome.volume = std::make_unique<Fuse2fsVolume>(pid, dir);
    return outcome;
}

} // namespace kestrune::filedisk
