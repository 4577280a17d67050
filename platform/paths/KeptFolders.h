#pragma once
// What the caches of folder listings kept while paths::FolderChanges sees no
// change share: making room for one more folder by letting the folders used
// least recently go.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrune::paths {

// kept maps a folder to what is kept of it (with a lastUse counter); count
// is what all of them hold, sizeOf(kept entry) each. Lets the folders used
// least recently go until room more fit under max.
template <class Kept, class SizeOf>
void EvictLeastUsed(std::map<std::string, Kept>& kept, std::size_t& count, std::size_t room,
                    std::size_t max, SizeOf sizeOf) {
    if (count + room <= max) {
        return;
    }
    std::vector<std::pair<std::uint64_t, std::string>> byUse;
    byUse.reserve(kept.size());
    for (const auto& [folder, k] : kept) {
        byUse.emplace_back(k.lastUse, folder);
    }
    std::sort(byUse.begin(), byUse.end());
    for (const auto& [use, folder] : byUse) {
        if (count + room <= max) {
            break;
        }
        const auto it = kept.find(folder);
        count -= sizeOf(it->second);
        kept.erase(it);
    }
}

} // namespace kestrune::paths
