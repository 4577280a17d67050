/*
 * Keeps, under one mutex, the phone paths whose upload waits, each with its next due time and its
 * current retry pause. Repeated failures stretch the pause, an arrival or a drop forgets the
 * entry, and the phone's return makes every entry due at once. Renames re-key the entries under
 * the renamed path.
 */
#include "kestrune/phone/nokfs/NokUploadRetries.h"

#include <algorithm>
#include <utility>

#include "kestrune/phone/nokfs/NokPathTree.h"

namespace kestrune {

std::int64_t CNokUploadRetries::Failed(const std::string& path, std::int64_t now) {
    std::lock_guard lock(mutex_);
    Entry& entry = waiting_[path];
    // The pause is reset only when Arrived or a drop erases the entry. Five failures in a row give
    // 5, 10, 20, 40 and 80 seconds; from the eighth on it stays at 600.
    entry.pause =
        entry.pause == 0 ? kFirstRetrySeconds : std::min(entry.pause * 2, kLongestRetrySeconds);
    entry.due = now + entry.pause;
    return entry.due;
}

void CNokUploadRetries::WaitForPhone(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A path already waiting keeps its entry; a new one gets due 0.
    waiting_.try_emplace(path);
}

std::int64_t CNokUploadRetries::DueAt(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(path);
    return it != waiting_.end() ? it->second.due : 0;
}

bool CNokUploadRetries::Knows(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return waiting_.count(path) != 0;
}

void CNokUploadRetries::Arrived(const std::string& path) {
    std::lock_guard lock(mutex_);
    waiting_.erase(path);
}

std::vector<std::string> CNokUploadRetries::Resume(std::int64_t now) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    paths.reserve(waiting_.size());
    for (auto& [path, entry] : waiting_) {
        // The pause is left alone, so a failure after the phone returns still doubles it.
        entry.due = std::min(entry.due, now);
        paths.push_back(path);
    }
    return paths;
}

// Both callers hold mutex_ already.
void CNokUploadRetries::EraseWithinLocked(const std::string& top) {
    auto [it, end] = KeysFrom(waiting_, top);
    while (it != end) {
        it = AtOrBelowPath(it->first, top) ? waiting_.erase(it) : std::next(it);
    }
}

void CNokUploadRetries::Moved(const std::string& oldPath, const std::string& newPath) {
    if (oldPath == newPath) {
        return;
    }
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, Entry>> moved;
    auto [it, end] = KeysFrom(waiting_, oldPath);
    while (it != end) {
        if (AtOrBelowPath(it->first, oldPath)) {
            // The suffix below oldPath is kept: "\A\x" moved from "\A" to "\B" becomes "\B\x".
            moved.emplace_back(newPath + it->first.substr(oldPath.size()), it->second);
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    // This runs before the insert so that the moved entries replace what waited at newPath instead
    // of being erased with it.
    EraseWithinLocked(newPath);
    for (auto& [path, entry] : moved) {
        waiting_.insert_or_assign(std::move(path), entry);
    }
}

void CNokUploadRetries::Dropped(const std::string& path) {
    std::lock_guard lock(mutex_);
    EraseWithinLocked(path);
}

std::size_t CNokUploadRetries::Count() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

} // namespace kestrune
