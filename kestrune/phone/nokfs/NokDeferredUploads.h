#pragma once
// The uploads put off until later: the same file went to the phone moments
// ago, or its last upload did not arrive and is tried again at its pace
// (CNokUploadRetries). At most one waits per file, however often the file
// is written meanwhile:
// each is known by the file's path inside the phone's file system, and
// moves with the file when it or a folder above it is renamed, so that the
// last content reaches the phone under the name the file has then.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace kestrune {

class CNokDeferredUploads {
public:
    enum class State {
        Gone,   // dropped (the file left the phone) or taken already
        NotDue, // still waiting
        Due,    // taken out: to be sent now
    };

    // Puts off the upload of the file at path until due (seconds since
    // 1970). True, with *id the new upload's, when none waited for path; else
    // the waiting one stays, due at the later of the two times (with sooner:
    // the earlier), and false.
    bool Defer(const std::string& path, std::int64_t due, std::uint64_t* id, bool sooner = false);
    // What became of upload id at time now; when it is due it is taken out,
    // with *path where the file is now.
    State Take(std::uint64_t id, std::int64_t now, std::string* path);
    // The item at oldPath (a file, or a folder with files below it) was
    // renamed to newPath: its waiting uploads follow. One that waited for
    // newPath itself is replaced (the file of that name was replaced).
    void Moved(const std::string& oldPath, const std::string& newPath);
    // The item at path (and everything below it) left the phone.
    void Dropped(const std::string& path);
    // How many wait.
    std::size_t Count() const;

private:
    struct Entry {
        std::string path;
        std::int64_t due = 0;
    };
    using ByPath = std::map<std::string, std::uint64_t>;
    // The waiting uploads of the item at top and of everything below it: one
    // run of the paths in order, as a child's path is its folder's, a
    // backslash and more.
    std::pair<ByPath::iterator, ByPath::iterator> WithinLocked(const std::string& top);
    void EraseWithinLocked(const std::string& top);

    mutable std::mutex mutex_; // leaf
    std::map<std::uint64_t, Entry> entries_;
    ByPath byPath_; // the same uploads by path, so that none is looked for
    std::uint64_t next_ = 1;
};

} // namespace kestrune
