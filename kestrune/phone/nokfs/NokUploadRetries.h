#pragma once
// The drive files of one phone whose content waits to go to the phone while
// the engine runs: an upload that did not arrive, or an edit made while the
// phone was away. Each is known by its path inside the phone's file system
// and follows renames of it and of the folders above it.
//
// A failed upload is tried again at a pace of its own, so that a phone that
// keeps refusing (full, or failing) is not asked over and over: the pause
// before the next try starts at kFirstRetrySeconds and doubles with each
// failure in a row, up to kLongestRetrySeconds. The pace is kept in memory
// only; after a restart the file is found again by its record, which says
// that it waits (CNokFileSystem::FindWaitingUploads).
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kestrune {

class CNokUploadRetries {
public:
    static constexpr std::int64_t kFirstRetrySeconds = 5;
    static constexpr std::int64_t kLongestRetrySeconds = 600;

    // An upload of path failed at now: the time its next try is due.
    std::int64_t Failed(const std::string& path, std::int64_t now);
    // The file at path waits for the phone to come back (its edit was made
    // while the phone was away); its pace, if any, stays.
    void WaitForPhone(const std::string& path);
    // When the next try of path is due (0: nothing holds it back).
    std::int64_t DueAt(const std::string& path) const;
    // Whether path waits here (for its next try or for the phone).
    bool Knows(const std::string& path) const;
    // path's content arrived (or it left the phone's folders): forgotten.
    void Arrived(const std::string& path);
    // The phone is back: every file that waits is due at now, its pace kept.
    // Their paths.
    std::vector<std::string> Resume(std::int64_t now);
    // The item at oldPath (a file, or a folder with files below it) was
    // renamed to newPath; what waited at newPath itself was replaced.
    void Moved(const std::string& oldPath, const std::string& newPath);
    // The item at path (and everything below it) left the phone's folders.
    void Dropped(const std::string& path);
    // How many wait.
    std::size_t Count() const;

private:
    struct Entry {
        std::int64_t due = 0;   // 0: due whenever asked
        std::int64_t pause = 0; // the pause before the last due time
    };
    void EraseWithinLocked(const std::string& top);

    mutable std::mutex mutex_; // leaf
    std::map<std::string, Entry> waiting_;
};

} // namespace kestrune
