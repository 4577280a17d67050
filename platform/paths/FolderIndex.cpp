/*
 * Keeps an in-memory listing of watched folders, holding each entry's kind, size, device and inode
 * plus a map from folded name to the names sharing that key, and keeps it current from inotify
 * events instead of reading folders again. Each public call takes mu_, runs Refresh to apply
 * queued events, then tracks the folder asked about, reading it only when it is not held or the
 * path now names another folder. TreeBytes also tracks every folder below a root and keeps a byte
 * total that Account adjusts as entries change. Folders outside every tree are evicted, least
 * recently used first, once max_ is reached.
 */
#include "platform/paths/FolderIndex.h"
#include "platform/paths/InotifyRead.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kestrune::paths {

namespace {

// No IN_ATTRIB: only names, kinds, sizes and identities are kept, and attribute changes leave
// these alone.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// Strictly below, at a separator: "/a/b/c" is below "/a/b", while "/a/bc" and "/a/b" itself are
// not.
bool Below(const std::string& path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

} // namespace

FolderIndex::FolderIndex(Fold fold, std::size_t maxFolders)
    : fold_(fold), max_(std::max<std::size_t>(maxFolders, 1)) {}

FolderIndex::~FolderIndex() {
    if (fd_ >= 0)
        ::close(fd_);
}

FolderIndex::Entry FolderIndex::EntryOf(const struct stat& st) {
    Entry e;
    // Only regular files carry a size, so a tree's bytes count file contents only.
    e.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    e.size = e.kind == Kind::File ? static_cast<std::uint64_t>(st.st_size) : 0;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    return e;
}

std::optional<std::vector<std::string>> FolderIndex::NamesLike(const std::string& folder,
                                                               std::string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    Folder* f = Track(folder);
    if (f == nullptr)
        return std::nullopt;
    std::vector<std::string> names;
    // A copy of the names that share name's folded key; the vector is empty when none do.
    if (auto k = f->byKey.find(fold_(name)); k != f->byKey.end())
        names = k->second;
    std::sort(names.begin(), names.end());
    // Evicting after the look-up spares the folder just used, which is now the most recent.
    Evict();
    return names;
}

std::optional<std::uint64_t> FolderIndex::TreeBytes(const std::string& root) {
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    // A tree read whole is kept whole by the events, and its bytes with it;
    // only its root is checked (a folder put in its place is another tree).
    roots_.try_emplace(root);
    // When any part cannot be tracked, no partial tree is kept: what was read of it is dropped and
    // the root forgotten.
    if (Track(root) == nullptr || (!roots_[root].whole && !TrackTree(root))) {
        DropTree(root);
        roots_.erase(root);
        return std::nullopt;
    }
    Tree& tree = roots_[root];
    if (!tree.whole) {
        // The first total adds the bytes of the root and of each held folder after it whose path
        // lies below it; from then on Account keeps the total up to date.
        tree.bytes = folders_.at(root).bytes;
        for (auto it = folders_.upper_bound(root); it != folders_.end() && Below(it->first, root);
             ++it)
            tree.bytes += it->second.bytes;
        tree.whole = true;
    }
    return tree.bytes;
}

void FolderIndex::Refresh() {
    if (fd_ < 0)
        return;
    // A set, so several events for one name lead to a single Restat.
    std::set<std::pair<std::string, std::string>> changed;
    std::vector<std::string> gone;
    bool lost = false;
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
            break; // EAGAIN: nothing more
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            const auto w = wds_.find(e->wd);
            if (w == wds_.end())
                continue; // a watch let go of already
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                gone.push_back(w->second);
            else if (e->len != 0)
                changed.emplace(w->second, std::string(e->name));
        }
        if (InotifyQueueTaken(n, sizeof buf)) {
            break; // nothing was left behind
        }
    }
    // Events were lost, so every folder is dropped and every tree marked not whole, to be read
    // again at its next question.
    if (lost) {
        DropAll();
        return;
    }
    // Folders that are gone are dropped before the restats, so Restat finds them missing and
    // returns.
    for (const std::string& path : gone)
        DropTree(path);
    for (const auto& [folder, name] : changed)
        Restat(folder, name);
}

void FolderIndex::DropAll() {
    ::close(fd_);
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    folders_.clear();
    wds_.clear();
    for (auto& [root, tree] : roots_)
        tree.whole = false;
}

FolderIndex::Folder* FolderIndex::Track(const std::string& path) {
    if (auto it = folders_.find(path); it != folders_.end()) {
        struct stat st {};
        // A held folder is used only when lstat, without following links, still shows a folder
        // with the same device and inode; otherwise it and everything held below it go, and it is
        // read afresh.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == it->second.dev &&
            st.st_ino == it->second.ino) {
            it->second.lastUse = ++clock_;
            return &it->second;
        }
        DropTree(path);
    }
    Folder* f = Read(path);
    if (f != nullptr)
        f->lastUse = ++clock_;
    return f;
}

FolderIndex::Folder* FolderIndex::Read(const std::string& path) {
    if (!opened_) {
        // Made at the first question: a process that asks none holds none.
        opened_ = true;
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    }
    if (fd_ < 0)
        return nullptr;
    // Trees are never evicted, so the bound can stay full; the folder is then not held and
    // NamesLike gives nullopt.
    if (folders_.size() >= max_) {
        Evict();
        if (folders_.size() >= max_)
            return nullptr;
    }
    // Watched before it is read, so that no change goes unseen.
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0)
        return nullptr;
    // inotify returns the same wd for the same inode, so the old path's record gets wd -1;
    // dropping that record then keeps the watch this path now uses.
    if (auto w = wds_.find(wd); w != wds_.end()) {
        // The same folder known under another path: it moved here.
        if (auto old = folders_.find(w->second); old != folders_.end())
            old->second.wd = -1; // the watch stays, now for this path
        const std::string stale = w->second;
        wds_.erase(w);
        DropTree(stale);
    }
    // O_NOFOLLOW and fstat on the opened descriptor give the device and inode of the folder
    // actually read.
    const int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    DIR* dir = dfd >= 0 && ::fstat(dfd, &st) == 0 ? ::fdopendir(dfd) : nullptr;
    if (dir == nullptr) {
        // The watch just added is removed, so no watch stays for a folder that is not held.
        if (dfd >= 0)
            ::close(dfd);
        ::inotify_rm_watch(fd_, wd);
        return nullptr;
    }
    Folder f;
    f.wd = wd;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        struct stat es {};
        // Entries that vanish between readdir and fstatat are left out.
        if (name == "." || name == ".." ||
            ::fstatat(::dirfd(dir), d->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        SetEntry(f, name, EntryOf(es));
    }
    ::closedir(dir);
    // Adds the folder's bytes to every whole tree that contains it.
    Account(path, static_cast<std::int64_t>(f.bytes));
    wds_[wd] = path;
    auto [it, added] = folders_.insert_or_assign(path, std::move(f));
    return &it->second;
}

void FolderIndex::DropTree(const std::string& path) {
    // Roots at or below path lose their totals first; then path and every held folder below it are
    // dropped.
    Incomplete(path);
    if (auto it = folders_.find(path); it != folders_.end())
        Drop(it);
    for (auto it = folders_.upper_bound(path); it != folders_.end() && Below(it->first, path);)
        it = Drop(it);
}

std::map<std::string, FolderIndex::Folder>::iterator
FolderIndex::Drop(std::map<std::string, Folder>::iterator it) {
    // Takes the folder's bytes off the whole trees that contain it before it goes; returns the
    // next position so DropTree can keep walking.
    Account(it->first, -static_cast<std::int64_t>(it->second.bytes));
    if (it->second.wd >= 0) {
        ::inotify_rm_watch(fd_, it->second.wd);
        wds_.erase(it->second.wd);
    }
    return folders_.erase(it);
}

bool FolderIndex::TrackTree(const std::string& path) {
    Folder* f = Track(path);
    if (f == nullptr)
        return false;
    // Subfolder paths are collected first, since tracking them adds and drops folders in folders_.
    std::vector<std::string> subs;
    for (const auto& [name, e] : f->entries)
        if (e.kind == Kind::Folder)
            subs.push_back(path + "/" + name);
    for (const std::string& sub : subs)
        if (!TrackTree(sub))
            return false;
    return true;
}

void FolderIndex::Restat(const std::string& folder, const std::string& name) {
    auto it = folders_.find(folder);
    if (it == folders_.end())
        return;
    const std::string path = folder + "/" + name;
    std::optional<Entry> now;
    // lstat fails when the name is gone, leaving now empty so that SetEntry removes the entry.
    if (struct stat st{}; ::lstat(path.c_str(), &st) == 0) {
        now = EntryOf(st);
    }
    const auto old = it->second.entries.find(name);
    const bool wasFolder = old != it->second.entries.end() && old->second.kind == Kind::Folder;
    const bool isFolder = now && now->kind == Kind::Folder;
    const bool sameFolder =
        wasFolder && isFolder && old->second.dev == now->dev && old->second.ino == now->ino;
    Account(folder, SetEntry(it->second, name, now));
    // When a folder appears or disappears under the name, or another inode takes its place,
    // whatever was held below that path is stale and goes.
    if ((wasFolder || isFolder) && !sameFolder) {
        DropTree(path);
        // A folder that came into a tree is part of it at once.
        if (isFolder && InTree(path) && !TrackTree(path)) {
            // Only roots strictly above path are marked here, since DropTree already marked the
            // roots at or below it.
            for (auto& [root, tree] : roots_)
                if (Below(path, root))
                    tree.whole = false; // read again at its next question
        }
    }
}

std::int64_t FolderIndex::SetEntry(Folder& f, const std::string& name, std::optional<Entry> e) {
    std::int64_t delta = 0;
    // Example: a file growing from 100 to 150 bytes gives a delta of -100 + 150 = +50; a removed
    // 100-byte file gives -100.
    if (auto old = f.entries.find(name); old != f.entries.end()) {
        delta -= static_cast<std::int64_t>(old->second.size);
        auto k = f.byKey.find(fold_(name));
        if (k != f.byKey.end()) {
            // The name leaves its key's list, and an emptied list is erased so that look-ups find
            // no key.
            std::erase(k->second, name);
            if (k->second.empty())
                f.byKey.erase(k);
        }
        f.entries.erase(old);
    }
    if (e) {
        delta += static_cast<std::int64_t>(e->size);
        f.entries.emplace(name, *e);
        f.byKey[fold_(name)].push_back(name);
    }
    // Signed arithmetic, so a negative delta shrinks the unsigned total.
    f.bytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(f.bytes) + delta);
    return delta;
}

void FolderIndex::Account(const std::string& path, std::int64_t delta) {
    // Trees that are not whole are skipped; their bytes are added up again when next asked for.
    for (auto& [root, tree] : roots_)
        if (tree.whole && (path == root || Below(path, root)))
            tree.bytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(tree.bytes) + delta);
}

bool FolderIndex::InTree(const std::string& path) const {
    return std::any_of(roots_.begin(), roots_.end(),
                       [&](const auto& r) { return path == r.first || Below(path, r.first); });
}

void FolderIndex::Incomplete(const std::string& path) {
    // Only a root that is path or lies below it loses its tree: a folder
    // dropped below a root went out of its parent's entries too.
    for (auto& [root, tree] : roots_)
        if (root == path || Below(root, path))
            tree.whole = false;
}

void FolderIndex::Evict() {
    // Below the bound nothing goes. Only loose folders are candidates, so fewer than a quarter may
    // go when most folders are in trees.
    if (folders_.size() < max_)
        return;
    // Let the least recently asked quarter of the folders outside every
    // tree go; a tree is kept whole.
    std::vector<std::pair<std::uint64_t, std::string>> loose;
    for (const auto& [path, f] : folders_)
        if (!InTree(path))
            loose.emplace_back(f.lastUse, path);
    std::sort(loose.begin(), loose.end());
    // Example: with max_ 2048, up to 512 loose folders go.
    const std::size_t n = std::max<std::size_t>(1, max_ / 4);
    for (std::size_t i = 0; i < loose.size() && i < n; ++i)
        Drop(folders_.find(loose[i].second));
}

} // namespace kestrune::paths
