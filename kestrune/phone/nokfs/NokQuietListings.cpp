/*
 * Converts phone entries between the API's folder and file info structures and a comparable value
 * form, and keeps one listing per folder path behind one mutex. Keep first drops any listing
 * already kept for the path, then evicts the smallest order stamps until the new listing fits
 * under kMaxEntries. Take removes the listing it returns, so each kept listing serves at most
 * once. entries_ counts each listing as its phone entries plus one, and every insert or erase
 * moves it by that same amount.
 */
#include "kestrune/phone/nokfs/NokQuietListings.h"

#include <algorithm>
#include <utility>

namespace kestrune {

NokPhoneEntry NokPhoneEntry::Of(const ConaFolderInfo& info) {
    NokPhoneEntry e;
    e.folder = true;
    // A null name becomes an empty string with hasName false, so a null name and an empty name
    // still compare unequal.
    e.hasName = info.name != nullptr;
    e.name = e.hasName ? info.name : "";
    e.hasLabel = info.label != nullptr;
    e.label = e.hasLabel ? info.label : "";
    e.attributes = info.attributes;
    e.timeLow = info.time.dwLowDateTime;
    e.timeHigh = info.time.dwHighDateTime;
    return e;
}

NokPhoneEntry NokPhoneEntry::Of(const ConaFileInfo& info) {
    NokPhoneEntry e;
    e.hasName = info.name != nullptr;
    e.name = e.hasName ? info.name : "";
    e.attributes = info.attributes;
    e.timeLow = info.time.dwLowDateTime;
    e.timeHigh = info.time.dwHighDateTime;
    e.size = info.size;
    return e;
}

ConaFolderInfo NokPhoneEntry::FolderInfo() {
    ConaFolderInfo info;
    info.name = hasName ? name.data() : nullptr;
    info.label = hasLabel ? label.data() : nullptr;
    info.attributes = attributes;
    info.time = FILETIME{timeLow, timeHigh};
    return info;
}

ConaFileInfo NokPhoneEntry::FileInfo() {
    ConaFileInfo info;
    info.name = hasName ? name.data() : nullptr;
    info.attributes = attributes;
    info.time = FILETIME{timeLow, timeHigh};
    info.size = size;
    return info;
}

std::optional<NokQuietListings::Listing> NokQuietListings::Take(const std::string& folderPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = kept_.find(folderPath);
    if (it == kept_.end()) {
        return std::nullopt;
    }
    Listing listing = std::move(it->second.listing);
    entries_ -= listing.phone.size() + 1;
    kept_.erase(it);
    return listing;
}

void NokQuietListings::Keep(const std::string& folderPath, Listing listing) {
    const std::size_t size = listing.phone.size() + 1;
    // A listing that alone exceeds the limit is dropped before locking and leaves what is kept
    // untouched: 200000 phone entries count 200001.
    if (size > kMaxEntries) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = kept_.find(folderPath); it != kept_.end()) {
        entries_ -= it->second.listing.phone.size() + 1;
        kept_.erase(it);
    }
    // Each eviction scans every kept folder for the smallest order, since the map is sorted by
    // path.
    while (entries_ + size > kMaxEntries && !kept_.empty()) {
        const auto oldest =
            std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
                return a.second.order < b.second.order;
            });
        entries_ -= oldest->second.listing.phone.size() + 1;
        kept_.erase(oldest);
    }
    // order_ only grows, so a folder kept again counts as the newest.
    kept_[folderPath] = Kept{++order_, std::move(listing)};
    entries_ += size;
}

void NokQuietListings::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
    entries_ = 0;
}

} // namespace kestrune
