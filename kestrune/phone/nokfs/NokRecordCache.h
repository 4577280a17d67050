#pragma once
// The records of the drive's items as the last listings read them, kept by
// the item's file and change time: a listing of an unchanged folder then
// reads each item's details but not its record again. Every change of an
// item's attributes moves its change time, so a record kept is the item's
// record as long as the change time is the same; one is kept only when the
// item had not changed for kSettled before it was read, so that a change
// right after the read cannot fall into the same tick of a coarse clock.
// Used only where the backing file system keeps change times so (not over
// FUSE, whose daemon may not). Thread-safe.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/paths/FindFiles.h"

namespace kestrune {

class NokRecordCache {
public:
    static constexpr std::chrono::seconds kSettled{2};
    // Items kept at most; beyond that everything kept goes.
    static constexpr std::size_t kMaxItems = 400000;

    // Whether the folder open as folderFd lies on a file system whose change
    // times follow every change of an attribute.
    static bool Trusted(int folderFd);

    // The stored value of the record of the item as identity finds it now.
    bool Find(const paths::EntryIdentity& identity, std::string* value) const;
    // Keeps value for the item, read at readAt (seconds since 1970), when it
    // had settled by then.
    void Keep(const paths::EntryIdentity& identity, const std::string& value, std::int64_t readAt);
    std::size_t Size() const;

private:
    struct Key {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Key& o) const { return device == o.device && inode == o.inode; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::uint64_t>()(k.inode * 1000003u ^ k.device);
        }
    };
    struct Kept {
        std::int64_t changeSeconds = 0;
        std::uint32_t changeNanoseconds = 0;
        std::string value;
    };

    mutable std::mutex mutex_;
    std::unordered_map<Key, Kept, KeyHash> items_;
};

} // namespace kestrune
