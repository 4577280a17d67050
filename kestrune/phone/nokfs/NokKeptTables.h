#pragma once
// The drive's side of the folders the listings read, kept while nothing in
// the folder changes (paths::FolderChanges tells): a folder listed again
// unchanged on the drive is matched with the phone's listing without being
// read again. A folder that changed while it was read is not kept. At most
// kMaxItems items are kept; past that the folders used least recently go.
// Thread-safe.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/paths/FolderChanges.h"

namespace kestrune {

struct NokLocalTables;

class NokKeptTables {
public:
    static constexpr std::size_t kMaxItems = 100000;

    // What a read of the tables depends on besides the folder (the
    // listing's parameters); kept tables serve only a read of the same.
    struct Key {
        std::string folder; // native path of the folder on the drive
        bool fetchMissing = false;
        bool phoneRoot = false;
    };

    NokKeptTables();
    ~NokKeptTables();
    NokKeptTables(const NokKeptTables&) = delete;
    NokKeptTables& operator=(const NokKeptTables&) = delete;

    // Tables kept for a folder, and the mark taken before they were read.
    struct Found {
        std::shared_ptr<const NokLocalTables> tables;
        std::uint64_t mark = 0;
    };

    // The kept tables of the folder when nothing in it changed since they
    // were read.
    std::optional<Found> Find(const Key& key);
    // The mark to take before the folder is read (nullopt: it cannot be
    // kept).
    std::optional<std::uint64_t> Mark(const std::string& folder);
    // Keeps what was read after mark, unless the folder changed meanwhile
    // (false then, or when the tables are too large to keep).
    bool Keep(const Key& key, std::uint64_t mark, const NokLocalTables& tables);

private:
    struct Kept {
        bool fetchMissing = false;
        bool phoneRoot = false;
        std::uint64_t mark = 0;
        std::uint64_t lastUse = 0;
        std::shared_ptr<const NokLocalTables> tables;
    };

    paths::FolderChanges changes_;
    std::mutex mutex_;
    std::map<std::string, Kept> kept_;
    std::size_t items_ = 0;
    std::uint64_t uses_ = 0;
};

} // namespace kestrune
