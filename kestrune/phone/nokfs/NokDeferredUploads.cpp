/*
 * Keeps at most one deferred upload per phone path in two maps held in step under mutex_: entries_
 * finds an upload by its id, and byPath_ finds it by path, its ordered keys giving an item's
 * subtree as one run. Defer adds an upload or retimes the waiting one, Take hands out a due upload
 * and removes it, Moved rewrites path prefixes and Dropped erases subtrees. The Locked helpers
 * expect the caller to hold mutex_.
 */
#include "kestrune/phone/nokfs/NokDeferredUploads.h"

#include <algorithm>
#include <vector>

#include "kestrune/phone/nokfs/NokPathTree.h"

namespace kestrune {

std::pair<CNokDeferredUploads::ByPath::iterator, CNokDeferredUploads::ByPath::iterator>
CNokDeferredUploads::WithinLocked(const std::string& top) {
    return KeysFrom(byPath_, top);
}

void CNokDeferredUploads::EraseWithinLocked(const std::string& top) {
    // The run can hold keys that are not at or below top, so each key is checked before both maps
    // lose it.
    auto [it, end] = WithinLocked(top);
    while (it != end) {
        if (AtOrBelowPath(it->first, top)) {
            entries_.erase(it->second);
            it = byPath_.erase(it);
        } else {
            ++it;
        }
    }
}

bool CNokDeferredUploads::Defer(const std::string& path, std::int64_t due, std::uint64_t* id,
                                bool sooner) {
    std::lock_guard lock(mutex_);
    if (const auto known = byPath_.find(path); known != byPath_.end()) {
        Entry& entry = entries_.at(known->second);
        // Example: one waits due 100 and a new due of 90 comes: it stays at 100, or becomes 90
        // with sooner; *id is left unwritten.
        entry.due = sooner ? std::min(entry.due, due) : std::max(entry.due, due);
        return false;
    }
    *id = next_++;
    entries_.emplace(*id, Entry{path, due});
    byPath_.emplace(path, *id);
    return true;
}

CNokDeferredUploads::State CNokDeferredUploads::Take(std::uint64_t id, std::int64_t now,
                                                     std::string* path) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) {
        return State::Gone;
    }
    // Due once now reaches due: with due 100, now 100 gives Due.
    if (now < it->second.due) {
        return State::NotDue;
    }
    *path = it->second.path;
    byPath_.erase(it->second.path);
    entries_.erase(it);
    return State::Due;
}

void CNokDeferredUploads::Moved(const std::string& oldPath, const std::string& newPath) {
    if (oldPath == newPath) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, std::uint64_t>> moved;
    auto [it, end] = WithinLocked(oldPath);
    while (it != end) {
        if (AtOrBelowPath(it->first, oldPath)) {
            // Example: with oldPath \a and newPath \x, key \a\f.txt becomes \x\f.txt; the id is
            // kept, so Take still finds the upload.
            moved.emplace_back(newPath + it->first.substr(oldPath.size()), it->second);
            it = byPath_.erase(it);
        } else {
            ++it;
        }
    }
    // What the rename replaced at newPath goes with its uploads.
    EraseWithinLocked(newPath);
    // Reinserted only after newPath's subtree is erased, since emplace keeps an existing key, and
    // erasing afterwards would remove the moved uploads too.
    for (auto& [path, id] : moved) {
        entries_.at(id).path = path;
        byPath_.emplace(std::move(path), id);
    }
}

void CNokDeferredUploads::Dropped(const std::string& path) {
    std::lock_guard lock(mutex_);
    EraseWithinLocked(path);
}

std::size_t CNokDeferredUploads::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace kestrune
