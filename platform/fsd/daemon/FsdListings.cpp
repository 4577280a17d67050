/*
 * Holds, per folder path, the service epoch and time until which its listing stands, and the
 * folder queries in flight with the lookups waiting on each, both under one mutex. The sorted map
 * lets Forget drop a folder's subtree as one range. JoinQuery and EndQuery pair up: the first
 * lookup sends the query, later ones wait for its result.
 */
#include "platform/fsd/daemon/FsdListings.h"

#include <algorithm>

namespace kestrune::fsd {

void FsdListings::DropExpiredLocked(Clock::time_point now) {
    for (auto it = known_.begin(); it != known_.end();) {
        it = it->second.Until <= now ? known_.erase(it) : std::next(it);
    }
    if (known_.size() < MAX_FOLDERS) {
        return;
    }
    // Still too many: the knowledge that ends first goes.
    std::vector<std::map<std::string, Known>::iterator> all;
    all.reserve(known_.size());
    for (auto it = known_.begin(); it != known_.end(); ++it) {
        all.push_back(it);
    }
    // E.g. 100000 unexpired entries: 50000 go, leaving half the limit, so trimming does not recur
    // on the next insert.
    const std::size_t drop = known_.size() - MAX_FOLDERS / 2;
    std::nth_element(
        all.begin(), all.begin() + static_cast<std::ptrdiff_t>(drop), all.end(),
        [](const auto& a, const auto& b) { return a->second.Until < b->second.Until; });
    for (std::size_t i = 0; i < drop; ++i) {
        known_.erase(all[i]);
    }
}

void FsdListings::Listed(const std::string& folder, std::uint64_t epoch,
                         std::chrono::milliseconds standsFor, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (standsFor <= std::chrono::milliseconds::zero()) {
        known_.erase(folder);
        return;
    }
    // Trims only when a new folder would grow a full map; refreshing a known folder drops nothing.
    if (known_.size() >= MAX_FOLDERS && known_.count(folder) == 0) {
        DropExpiredLocked(now);
    }
    // Capped at MAX_STANDING; an entry told under a stale epoch is still stored, but Remaining
    // reads it as zero.
    known_[folder] = Known{epoch, now + std::min(standsFor, MAX_STANDING)};
}

bool FsdListings::Stands(const std::string& folder, std::uint64_t epoch,
                         Clock::time_point now) const {
    return Remaining(folder, epoch, now) > Clock::duration::zero();
}

FsdListings::Clock::duration FsdListings::Remaining(const std::string& folder, std::uint64_t epoch,
                                                    Clock::time_point now) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = known_.find(folder);
    // An entry from another epoch counts as absent without being erased; it goes once expired,
    // trimmed or overwritten.
    if (it == known_.end() || it->second.Epoch != epoch || now >= it->second.Until) {
        return Clock::duration::zero();
    }
    return it->second.Until - now;
}

void FsdListings::Forget(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (folder.empty()) {
        known_.clear();
        return;
    }
    known_.erase(folder);
    // Everything below it sorts from folder + "/" to folder + "0" ('0'
    // follows '/').
    known_.erase(known_.lower_bound(folder + "/"), known_.lower_bound(folder + "0"));
}

bool FsdListings::JoinQuery(const std::string& folder, Waiter waiter) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = queries_.find(folder);
    if (it == queries_.end()) {
        // An empty waiter list marks the query in flight; the caller's own waiter is not stored,
        // since the caller handles the result itself.
        queries_.emplace(folder, std::vector<Waiter>{});
        return false;
    }
    it->second.push_back(std::move(waiter));
    return true;
}

std::vector<FsdListings::Waiter> FsdListings::EndQuery(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Waiter> waiters;
    const auto it = queries_.find(folder);
    if (it != queries_.end()) {
        // Erased under the lock before the waiters run, so a lookup arriving afterwards starts a
        // new query.
        waiters = std::move(it->second);
        queries_.erase(it);
    }
    return waiters;
}

std::size_t FsdListings::KnownCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return known_.size();
}

} // namespace kestrune::fsd
