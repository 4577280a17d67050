#pragma once
// What the component has taken already from one source into one folder:
// one key (a mail's unique id, an image's file name) per line of a file in
// the component's state folder. Keys are added one at a time, each written
// out before the next item is taken, so a pass cut short loses nothing and
// takes nothing twice.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::feed {

class SeenList {
public:
    // kind names the source ("pop3", "image", "upload"); the parts (server,
    // account, folder...) pick the file.
    SeenList(std::string_view kind, const std::vector<std::string>& parts);

    // False when the file could not be read (it may be missing: Exists()).
    bool Load();
    bool Exists() const;
    bool Contains(const std::string& key) const { return keys_.count(key) != 0; }
    std::size_t Size() const { return keys_.size(); }
    // Appends key (no line breaks) and flushes it to disk; false when that failed.
    bool Add(const std::string& key);
    // Appends several keys at once; an empty list still creates the file.
    bool AddAll(const std::vector<std::string>& keys);

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::set<std::string> keys_;
};

} // namespace kestrune::feed
