#pragma once
// A live index of local folders: each folder asked about is read once and
// then kept true by what inotify reports, so a question costs one read of
// the inotify descriptor instead of a walk of the folder. The kernel queues
// an event before the call that changed the folder returns, so a change
// made before a question is always seen by it, whoever made it.
//
// Two questions: which entries of a folder have a name that folds to the
// same key as a given one (the caller's folding, e.g. letter case), and how
// many bytes the regular files in a folder and below it hold. A question it
// cannot answer (no inotify, a folder it cannot read or watch, more folders
// than it may watch) gets no answer, and the caller reads the folders
// itself. Folders it no longer needs for a question are let go, the least
// recently asked first, past the bound given. Safe to share between threads.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace kestrune::paths {

class FolderIndex {
public:
    using Fold = std::string (*)(std::string_view name);

    // fold maps a name to its key; at most maxFolders folders are watched.
    explicit FolderIndex(Fold fold, std::size_t maxFolders = 4096);
    ~FolderIndex();
    FolderIndex(const FolderIndex&) = delete;
    FolderIndex& operator=(const FolderIndex&) = delete;

    // The names of the entries of folder (of any type) whose key equals the
    // key of name, sorted; nullopt when the folder cannot be indexed.
    std::optional<std::vector<std::string>> NamesLike(const std::string& folder,
                                                      std::string_view name);

    // The bytes held by the regular files in root and every folder below it
    // (links are not followed); nullopt when they cannot be kept. The first
    // question reads the whole tree; later ones cost what changed since.
    std::optional<std::uint64_t> TreeBytes(const std::string& root);

private:
    enum class Kind { File, Folder, Other };
    struct Entry {
        Kind kind = Kind::Other;
        std::uint64_t size = 0; // files only
        dev_t dev = 0;
        ino_t ino = 0;
    };
    struct Folder {
        int wd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        std::unordered_map<std::string, Entry> entries;
        std::unordered_map<std::string, std::vector<std::string>> byKey;
        std::uint64_t bytes = 0; // of the files directly in it
        std::uint64_t lastUse = 0;
    };

    static Entry EntryOf(const struct stat& st);
    // Applies what inotify reported. Under mu_.
    void Refresh();
    // Drops every folder (events were lost). Under mu_.
    void DropAll();
    // The folder at path, read and watched when not yet; checked against
    // what is at path now. Null when it cannot be. Under mu_.
    Folder* Track(const std::string& path);
    // Reads a new folder: watch first, then the entries. Under mu_.
    Folder* Read(const std::string& path);
    // Drops path and every folder below it. Under mu_.
    void DropTree(const std::string& path);
    std::map<std::string, Folder>::iterator Drop(std::map<std::string, Folder>::iterator it);
    // Tracks path and every folder below it; false when one cannot be.
    bool TrackTree(const std::string& path);
    // Looks at folder/name again after an event and updates the index.
    void Restat(const std::string& folder, const std::string& name);
    // Sets or removes an entry; the change of bytes it makes.
    std::int64_t SetEntry(Folder& f, const std::string& name, std::optional<Entry> e);
    // Adds delta to the bytes of every tree holding the folder path.
    void Account(const std::string& path, std::int64_t delta);
    // Whether path is a tree root or lies below one.
    bool InTree(const std::string& path) const;
    // Marks the trees whose root is path or lies below it as no longer whole.
    void Incomplete(const std::string& path);
    void Evict();

    const Fold fold_;
    const std::size_t max_;
    std::mutex mu_;
    bool opened_ = false;
    int fd_ = -1;
    std::uint64_t clock_ = 0;
    std::map<std::string, Folder> folders_;
    std::unordered_map<int, std::string> wds_;
    struct Tree {
        bool whole = false;      // read whole and kept so since
        std::uint64_t bytes = 0; // while whole
    };
    std::map<std::string, Tree> roots_;
};

} // namespace kestrune::paths
