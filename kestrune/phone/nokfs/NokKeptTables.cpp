/*
 * Caches each folder's tables under its path, together with the read's parameters and a change
 * mark. Find checks the mark against changes_ outside the lock and drops a stale entry. Keep
 * stores only reads that are still unchanged, and evicts entries to stay within kMaxItems.
 */
#include "kestrune/phone/nokfs/NokKeptTables.h"

#include "kestrune/phone/nokfs/NokLocalTables.h"
#include "platform/paths/KeptFolders.h"

namespace kestrune {

namespace {

std::size_t ItemsOf(const NokLocalTables& t) {
    // The +1 makes even an empty folder count toward the limit: for example, 3 items and 2 ignored
    // weigh 6.
    return t.items.size() + t.ignored.size() + 1;
}

} // namespace

NokKeptTables::NokKeptTables() = default;
NokKeptTables::~NokKeptTables() = default;

std::optional<NokKeptTables::Found> NokKeptTables::Find(const Key& key) {
    std::shared_ptr<const NokLocalTables> tables;
    std::uint64_t mark = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = kept_.find(key.folder);
        if (it == kept_.end() || it->second.fetchMissing != key.fetchMissing ||
            it->second.phoneRoot != key.phoneRoot) {
            return std::nullopt;
        }
        it->second.lastUse = ++uses_;
        tables = it->second.tables;
        mark = it->second.mark;
    }
    if (!changes_.Unchanged(key.folder, mark)) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The entry is erased only if it still holds the mark that was checked, because a Keep in
        // between may have stored a newer read.
        if (const auto it = kept_.find(key.folder); it != kept_.end() && it->second.mark == mark) {
            items_ -= ItemsOf(*it->second.tables);
            kept_.erase(it);
        }
        return std::nullopt;
    }
    return Found{std::move(tables), mark};
}

std::optional<std::uint64_t> NokKeptTables::Mark(const std::string& folder) {
    return changes_.Mark(folder);
}

bool NokKeptTables::Keep(const Key& key, std::uint64_t mark, const NokLocalTables& tables) {
    // Only what the folder still holds: a change while it was read (a
    // leftover the read removed, say) leaves it to the next read.
    if (!changes_.Unchanged(key.folder, mark)) {
        return false;
    }
    const std::size_t size = ItemsOf(tables);
    // Tables larger than the limit are never kept, since no eviction could make room for them.
    if (size > kMaxItems) {
        return false;
    }
    auto kept = std::make_shared<const NokLocalTables>(tables);
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = kept_.find(key.folder); it != kept_.end()) {
        // A replaced entry's weight leaves items_ before eviction, so it is not counted twice.
        items_ -= ItemsOf(*it->second.tables);
        kept_.erase(it);
    }
    paths::EvictLeastUsed(kept_, items_, size, kMaxItems,
                          [](const Kept& k) { return ItemsOf(*k.tables); });
    kept_[key.folder] = Kept{key.fetchMissing, key.phoneRoot, mark, ++uses_, std::move(kept)};
    items_ += size;
    return true;
}

} // namespace kestrune
