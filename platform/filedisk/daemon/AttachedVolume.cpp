#include "platform/filedisk/daemon/AttachedVolume.h"

#include <algorithm>
#include <sstream>

namespace kestrune::filedisk {

// Declared here, these two functions serve the two kinds of attach way; AttachImage picks between
// them.
AttachOutcome AttachWithFuse2fs(const AttachPrograms& programs, int fd, const std::string& image,
                                const std::string& dir);
AttachOutcome AttachWithLoopMount(AttachWay way, const AttachPrograms& programs, int fd,
                                  const std::string& image, const std::string& dir);

// Maps attach ways to their names, parses a configured list of them and dispatches an attach to
// the fuse2fs path or the loop-mount path. ParseAttachWays relies on AttachWayName, so each name
// is written once.
const char* AttachWayName(AttachWay way) {
    switch (way) {
    case AttachWay::Kernel:
        return "kernel";
    case AttachWay::Udisks:
        return "udisks";
    case AttachWay::Fuse2fs:
        // Fuse2fs, and any value outside the enum, falls through to "fuse2fs".
        break;
    }
    return "fuse2fs";
}

std::optional<std::vector<AttachWay>> ParseAttachWays(const std::string& text) {
    std::vector<AttachWay> ways;
    std::istringstream in(text);
    std::string name;
    while (std::getline(in, name, ',')) {
        std::optional<AttachWay> way;
        for (AttachWay w : {AttachWay::Kernel, AttachWay::Udisks, AttachWay::Fuse2fs}) {
            if (name == AttachWayName(w))
                way = w;
        }
        // An empty entry, as in "kernel,,udisks", matches no name and rejects the whole list, as
        // does a repeated way.
        if (!way || std::find(ways.begin(), ways.end(), *way) != ways.end())
            return std::nullopt;
        ways.push_back(*way);
    }
    // getline yields no empty token after a final comma, so a trailing comma is rejected here.
    // text.back() is only reached when text is not empty, because ways is empty otherwise.
    if (ways.empty() || text.back() == ',')
        return std::nullopt;
    return ways;
}

AttachOutcome AttachImage(AttachWay way, const AttachPrograms& programs, int fd,
                          const std::string& image, const std::string& dir) {
    // Kernel and Udisks both go through the loop-mount path, which receives the way to tell them
    // apart.
    return way == AttachWay::Fuse2fs ? AttachWithFuse2fs(programs, fd, image, dir)
                                     : AttachWithLoopMount(way, programs, fd, image, dir);
}

} // namespace kestrune::filedisk
