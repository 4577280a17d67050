#pragma once
// The folders whose last listing found nothing to do: every entry in step
// on both sides, nothing failed, nothing left over on the phone. Such a
// folder listed again while the drive's side did not change (the same kept
// tables, NokKeptTables) and the phone lists exactly what it listed then
// would give the same map: the map the last listing made stands, and only
// the listing's stamp is renewed. At most kMaxEntries phone entries are
// kept; past that the folders kept longest ago go. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/conapi/ConaTypes.h"

namespace kestrune {

// One entry of a phone folder's listing as the phone gave it (a folder or
// memory drive, or a file).
struct NokPhoneEntry {
    bool folder = false;
    bool hasName = false;
    bool hasLabel = false;
    std::string name;
    std::string label;
    std::uint32_t attributes = 0;
    std::uint32_t timeLow = 0;
    std::uint32_t timeHigh = 0;
    std::uint32_t size = 0;

    bool operator==(const NokPhoneEntry&) const = default;

    static NokPhoneEntry Of(const ConaFolderInfo& info);
    static NokPhoneEntry Of(const ConaFileInfo& info);
    // The entry as the API gave it; points into this entry's strings.
    ConaFolderInfo FolderInfo();
    ConaFileInfo FileInfo();
};

class NokQuietListings {
public:
    static constexpr std::size_t kMaxEntries = 200000;

    // What the quiet listing of a folder rested on.
    struct Listing {
        std::uint64_t driveMark = 0; // the mark of the drive's kept tables
        std::uint64_t mapSerial = 0; // the map the listing filled
        std::vector<NokPhoneEntry> phone;
    };

    // Takes the folder's quiet listing out (a listing of the folder that
    // finds anything to do leaves none).
    std::optional<Listing> Take(const std::string& folderPath);
    void Keep(const std::string& folderPath, Listing listing);
    void Clear();

private:
    struct Kept {
        std::uint64_t order = 0;
        Listing listing;
    };
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
    std::size_t entries_ = 0;
    std::uint64_t order_ = 0;
};

} // namespace kestrune
