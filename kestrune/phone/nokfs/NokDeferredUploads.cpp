#include "kestrune/phone/nokfs/NokDeferredUploads.h"

#include <algorithm>

namespace kestrune {

bool CNokDeferredUploads::Within(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '\\');
}

void CNokDeferredUploads::EraseWithinLocked(const std::string& top) {
    for (auto it = entries_.begin(); it != entries_.end();) {
        it = Within(it->second.path, top) ? entries_.erase(it) : std::next(it);
    }
}

bool CNokDeferredUploads::Defer(const std::string& path, std::int64_t due, std::uint64_t* id) {
    std::lock_guard lock(mutex_);
    for (auto& [key, entry] : entries_) {
        if (entry.path == path) {
            entry.due = std::max(entry.due, due);
            return false;
        }
    }
    *id = next_++;
    entries_.emplace(*id, Entry{path, due});
    return true;
}

CNokDeferredUploads::State CNokDeferredUploads::Take(std::uint64_t id, std::int64_t now,
                                                     std::string* path) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) {
        return State::Gone;
    }
    if (now < it->second.due) {
        return State::NotDue;
    }
    *path = it->second.path;
    entries_.erase(it);
    return State::Due;
}

void CNokDeferredUploads::Moved(const std::string& oldPath, const std::string& newPath) {
    if (oldPath == newPath) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::map<std::uint64_t, Entry> moved;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (Within(it->second.path, oldPath)) {
            Entry entry = it->second;
            entry.path = newPath + entry.path.substr(oldPath.size());
            moved.emplace(it->first, std::move(entry));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // What the rename replaced at newPath goes with its uploads.
    EraseWithinLocked(newPath);
    entries_.merge(moved);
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
