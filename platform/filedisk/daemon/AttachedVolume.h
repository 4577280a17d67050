#pragma once
// The file system of an attached image, and the process that serves it at
// its mount: fuse2fs, or kestrune-loopmount with the kernel's ext2 driver on
// a loop device (set up directly, or through udisks2). Each way is tried in
// the order kestrunefd is given; the log says which one served the image.
#include "platform/win/WinTypes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::filedisk {

enum class AttachWay { Kernel, Udisks, Fuse2fs };

// "kernel", "udisks", "fuse2fs".
const char* AttachWayName(AttachWay way);
// A comma-separated list of way names; nullopt when one is unknown, repeated
// or the list is empty.
std::optional<std::vector<AttachWay>> ParseAttachWays(const std::string& text);

class AttachedVolume {
public:
    virtual ~AttachedVolume() = default;
    // Where the volume is mounted.
    virtual const std::string& Path() const = 0;
    // Whether its serving process ended by itself (the volume is gone).
    virtual bool Ended() = 0;
    // Unmounts it: 0 (also when it is no longer mounted), EBUSY while in
    // use, or another errno. lazy detaches it even while in use.
    virtual int Unmount(bool lazy) = 0;
    // After the unmount, or to end it whatever its state: waits (at most
    // timeout, then ends it) until the serving process has written
    // everything back, freed what it set up and ended.
    virtual void Finish(std::chrono::milliseconds timeout) = 0;
};

struct AttachOutcome {
    enum class Kind { Attached, Unavailable, Refused, Failed };
    Kind kind = Kind::Failed;
    DWORD error = 0;  // Failed: the Win32 error
    std::string note; // Attached: how ("with fuse2fs"); else why not
    std::unique_ptr<AttachedVolume> volume;
};

struct AttachPrograms {
    std::string Fuse2fs;
    std::string Loopmount;
    std::chrono::milliseconds StartTimeout;
    std::chrono::milliseconds EndTimeout;
};

// fuse2fs's mount options for an image kestrunefd serves. Every change to
// the volume passes through this one mount, so the kernel may keep names,
// missing names and attributes for long: fuse2fs finds a name by scanning
// its folder, and what the kernel keeps it need not look up again.
std::string Fuse2fsOptions();

// The command line that serves image at dir with fuse2fs (program) in the
// foreground. It serves one request at a time: fuse2fs works under one lock
// anyway, and with several threads the release of a file closed just before
// its name is removed can leave the file behind under a hidden name
// (".fuse_hidden...", libfuse 2) that nothing removes.
std::vector<std::string> Fuse2fsCommand(const std::string& program, const std::string& image,
                                        const std::string& dir);

// Serves the image (open and locked as fd, which the serving process keeps
// open) by way. The kernel way and fuse2fs mount at dir; udisks2 mounts
// where it chooses.
AttachOutcome AttachImage(AttachWay way, const AttachPrograms& programs, int fd,
                          const std::string& image, const std::string& dir);

} // namespace kestrune::filedisk
