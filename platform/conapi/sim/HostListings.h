#pragma once
// The listings of the phone's folders (ListHost with attributes), kept
// while nothing in the folder changes (paths::FolderChanges tells, from
// inotify, whoever changes it): a folder listed again unchanged is answered
// without reading each entry again. A folder that changed while it was read
// is not kept. At most kMaxEntries entries are kept; past that the folders
// listed least recently go. Thread-safe.
#include "platform/conapi/sim/SimHost.h"
#include "platform/paths/FolderChanges.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune::conasim {

class HostListings {
public:
    static constexpr std::size_t kMaxEntries = 200000;

    // ListHost(host, true) as the folder is now; shared with the listings
    // that keep it, never changed.
    std::shared_ptr<const std::vector<HostEntry>> List(const std::string& host);

private:
    struct Kept {
        std::uint64_t mark = 0;
        std::uint64_t lastUse = 0;
        std::shared_ptr<const std::vector<HostEntry>> entries;
    };

    paths::FolderChanges changes_;
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
    std::size_t entries_ = 0;
    std::uint64_t uses_ = 0;
};

} // namespace kestrune::conasim
