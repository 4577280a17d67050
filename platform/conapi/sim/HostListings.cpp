/*
 * Folder listings are kept per host path, each with the change mark taken before it was read and a
 * use stamp for eviction. A kept listing is answered while its mark still holds. Otherwise the
 * folder is read again and kept only if it stayed unchanged throughout.
 */
#include "platform/conapi/sim/HostListings.h"

#include "platform/paths/KeptFolders.h"

namespace kestrune::conasim {

std::shared_ptr<const std::vector<HostEntry>> HostListings::List(const std::string& host) {
    std::shared_ptr<const std::vector<HostEntry>> known;
    std::uint64_t knownMark = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto it = kept_.find(host); it != kept_.end()) {
            it->second.lastUse = ++uses_;
            known = it->second.entries;
            knownMark = it->second.mark;
        }
    }
    if (known && changes_.Unchanged(host, knownMark)) {
        return known;
    }
    // The mark is taken before the read, so a change made during ListHost makes the Unchanged
    // check below fail and the listing is not kept.
    const std::optional<std::uint64_t> mark = changes_.Mark(host);
    auto listed = std::make_shared<const std::vector<HostEntry>>(ListHost(host, true));
    // Kept only when nothing changed while it was read.
    if (!mark || !changes_.Unchanged(host, *mark) || listed->size() + 1 > kMaxEntries) {
        return listed;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have kept this host since the lock was released. Its cost of entries plus
    // one comes off the total before the new one is counted.
    if (const auto it = kept_.find(host); it != kept_.end()) {
        entries_ -= it->second.entries->size() + 1;
        kept_.erase(it);
    }
    paths::EvictLeastUsed(kept_, entries_, listed->size() + 1, kMaxEntries,
                          [](const Kept& k) { return k.entries->size() + 1; });
    kept_[host] = Kept{*mark, ++uses_, listed};
    entries_ += listed->size() + 1;
    return listed;
}

} // namespace kestrune::conasim
