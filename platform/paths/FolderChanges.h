#pragma once
// Tells whether the entries of a folder changed since a moment, without
// reading the folder: each folder asked about is watched with inotify, and
// every event for one of its entries (made, removed, moved, written, its
// times, mode or extended attributes changed) counts as a change of the
// folder. The kernel queues an event before the call that made the change
// returns, so a change made before a question is always seen by it, whoever
// made it. What the folder itself undergoes (its own attributes) is no
// change of its entries. A folder that cannot be watched (no inotify, more
// folders than it may watch) counts as changed, and so does every folder
// when events were lost. Folders not asked about for the longest go first
// past the bound. Safe to share between threads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>

namespace kestrune::paths {

class FolderChanges {
public:
    explicit FolderChanges(std::size_t maxFolders = 2048);
    ~FolderChanges();
    FolderChanges(const FolderChanges&) = delete;
    FolderChanges& operator=(const FolderChanges&) = delete;

    // Watches folder (a native path) when it is not watched yet and gives
    // the mark of this moment; nullopt when it cannot be watched.
    std::optional<std::uint64_t> Mark(const std::string& folder);
    // Whether no entry of folder changed since Mark gave mark (and the folder
    // at that path is still the one it was then).
    bool Unchanged(const std::string& folder, std::uint64_t mark);

    std::size_t WatchedCount() const;

private:
    struct Watched {
        int wd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        std::uint64_t since = 0;      // the mark when the watch began
        std::uint64_t lastChange = 0; // the mark of its last change
        std::uint64_t lastUse = 0;
    };

    // Applies what inotify reported. Under mu_.
    void DrainLocked();
    void DropLocked(std::map<std::string, Watched>::iterator it);
    void DropAllLocked();
    void EvictLocked();

    const std::size_t max_;
    mutable std::mutex mu_;
    bool opened_ = false;
    int fd_ = -1;
    std::uint64_t now_ = 0; // marks are given from here; every event moves it
    std::uint64_t uses_ = 0;
    std::map<std::string, Watched> folders_;
    std::unordered_map<int, std::string> wds_;
};

} // namespace kestrune::paths
