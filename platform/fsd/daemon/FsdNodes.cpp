/*
 * Maps the kernel's node ids to names in parent folders, so that each node's path below the
 * backing folder can be rebuilt. The whole table sits behind one mutex, which every public method
 * takes and each *Locked helper expects to be held. Two maps share the state: nodes_ holds each
 * node with its lookup count, child count, open files and cached attributes, and names_ indexes
 * only linked nodes by parent and name. Remember adds or counts nodes, and Unlinked and Moved drop
 * or move names. Forget and Closed take away what holds a node, then CollectLocked erases it and,
 * walking upward, each folder left with nothing holding it.
 */
#include "platform/fsd/daemon/FsdNodes.h"

#include <algorithm>
#include <unistd.h>

namespace kestrune::fsd {

// A negative Fd means there is no descriptor to close.
FsdOpenFile::~FsdOpenFile() {
    if (Fd >= 0) {
        ::close(Fd);
    }
}

// The root gets parent 0 and an empty name and is never put in names_, so Find never returns it.
// Forget refuses it and CollectLocked stops at it, so it is never erased.
FsdNodes::FsdNodes() {
    Node root;
    root.Dir = true;
    root.Lookups = 1; // the kernel never forgets the root
    nodes_.emplace(ROOT_NODE, std::move(root));
}

// Walks Parent links up to the root, collecting name pointers, then joins them in reverse. For
// example, "a.txt" in "P" in the root gives parts {"a.txt","P"} and the path "P/a.txt"; the root
// alone gives "". The pointers stay valid because nodes_ is not changed while the lock is held.
// Any unknown or unlinked node on the chain gives none.
std::optional<std::string> FsdNodes::PathLocked(NodeId node) const {
    std::vector<const std::string*> parts;
    while (node != ROOT_NODE) {
        const auto it = nodes_.find(node);
        if (it == nodes_.end() || !it->second.Linked) {
            return std::nullopt;
        }
        parts.push_back(&it->second.Name);
        node = it->second.Parent;
    }
    std::string path;
    for (auto p = parts.rbegin(); p != parts.rend(); ++p) {
        if (!path.empty()) {
            path += '/';
        }
        path += **p;
    }
    return path;
}

std::optional<std::string> FsdNodes::Path(NodeId node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return PathLocked(node);
}

std::optional<std::string> FsdNodes::ChildPath(NodeId parent, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto path = PathLocked(parent);
    if (!path) {
        return std::nullopt;
    }
    // The root's path is empty, so a child of the root gets no leading slash.
    return path->empty() ? name : *path + "/" + name;
}

NodeId FsdNodes::Remember(NodeId parent, const std::string& name, const struct stat& st) {
    const bool isDir = S_ISDIR(st.st_mode);
    std::lock_guard<std::mutex> lock(mutex_);
    // One look in the table of names, whether the name is new or known: a
    // listing comes here for every entry.
    const auto [slot, added] = names_.try_emplace(Key{parent, name}, 0);
    // Remember only replaces a known node when it changed between file and folder; the same kind
    // under the same name keeps its id.
    if (!added && nodes_.at(slot->second).Dir != isDir) {
        // Something else now has the name: the old node keeps only its open
        // files, and the kernel gets a new one.
        nodes_.at(slot->second).Linked = false;
        // Zero marks the slot for the block below. The old node keeps its place in its parent's
        // Children until it is collected.
        slot->second = 0;
    }
    // A fresh slot also holds 0. Ids start at ROOT_NODE + 1, so 0 never names a real node.
    if (slot->second == 0) {
        Node made;
        made.Parent = parent;
        made.Name = name;
        made.Dir = isDir;
        slot->second = next_++;
        nodes_.emplace(slot->second, std::move(made));
        // Children counts every node whose Parent is this folder, linked or not, and it keeps the
        // folder from being collected.
        ++nodes_.at(parent).Children;
    }
    Node& n = nodes_.at(slot->second);
    // Each call adds one lookup, which the kernel later hands back through Forget.
    ++n.Lookups;
    n.Told = true;
    n.Attributes = st;
    return slot->second;
}

// Only the name goes here. The node stays, held by its lookups and open files, until Forget or
// Closed collects it. An unknown or already unlinked node is left as it is.
void FsdNodes::UnlinkLocked(NodeId node) {
    auto it = nodes_.find(node);
    if (it == nodes_.end() || !it->second.Linked) {
        return;
    }
    names_.erase(Key{it->second.Parent, it->second.Name});
    it->second.Linked = false;
}

// Goes up from node while nothing holds the current one. Example: forgetting the last lookup of
// "P/a.txt", where P has no lookups and no other child, erases both nodes and adds P to goneDirs.
void FsdNodes::CollectLocked(NodeId node, std::vector<NodeId>& goneDirs) {
    while (node != ROOT_NODE) {
        auto it = nodes_.find(node);
        if (it == nodes_.end()) {
            return;
        }
        const Node& n = it->second;
        if (n.Lookups > 0 || n.Children > 0 || !n.Open.empty()) {
            return;
        }
        // An unlinked node's key may already belong to another node (Remember reuses the slot), so
        // only a linked node erases its own key.
        if (n.Linked) {
            names_.erase(Key{n.Parent, n.Name});
        }
        if (n.Dir) {
            goneDirs.push_back(node);
        }
        const NodeId parent = n.Parent;
        nodes_.erase(it);
        auto p = nodes_.find(parent);
        if (p == nodes_.end()) {
            return;
        }
        // The parent has lost one child and is then checked in the same way; the loop ends at the
        // root.
        --p->second.Children;
        node = parent;
    }
}

std::vector<NodeId> FsdNodes::Forget(NodeId node, std::uint64_t n) {
    std::vector<NodeId> goneDirs;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = nodes_.find(node);
    if (it == nodes_.end() || node == ROOT_NODE) {
        return goneDirs;
    }
    // The count is clamped at zero: with 2 lookups, forgetting 5 leaves 0.
    it->second.Lookups -= std::min(n, it->second.Lookups);
    CollectLocked(node, goneDirs);
    return goneDirs;
}

// Only linked names are found; 0 cannot be a node id.
NodeId FsdNodes::Find(NodeId parent, const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = names_.find(Key{parent, name});
    return it == names_.end() ? 0 : it->second;
}

bool FsdNodes::IsDir(NodeId node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    return it != nodes_.end() && it->second.Dir;
}

void FsdNodes::Unlinked(NodeId parent, const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = names_.find(Key{parent, name});
    if (it != names_.end()) {
        UnlinkLocked(it->second);
    }
}

void FsdNodes::Moved(NodeId parent, const std::string& name, NodeId newParent,
                     const std::string& newName) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The node already under the new name gives up its key first, so the moved node can take it.
    // That node lingers until it is forgotten or closed.
    const auto target = names_.find(Key{newParent, newName});
    if (target != names_.end()) {
        UnlinkLocked(target->second);
    }
    const auto it = names_.find(Key{parent, name});
    if (it == names_.end()) {
        return;
    }
    const NodeId id = it->second;
    names_.erase(it);
    Node& n = nodes_.at(id);
    // Children moves only between different folders; a rename inside one folder leaves both counts
    // as they are.
    if (n.Parent != newParent) {
        --nodes_.at(n.Parent).Children;
        ++nodes_.at(newParent).Children;
    }
    n.Parent = newParent;
    n.Name = newName;
    names_.emplace(Key{newParent, newName}, id);
    // The old folder may have lost its last reason to stay.
    std::vector<NodeId> unused;
    // The node that was replaced at the target is not collected here.
    CollectLocked(parent, unused);
}

// A file opened on an unknown node is not recorded.
void FsdNodes::Opened(NodeId node, const std::shared_ptr<FsdOpenFile>& file) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it != nodes_.end()) {
        it->second.Open.push_back(file);
    }
}

// Matches by raw pointer. The closed file may have been the last thing holding an unlinked node,
// so the node is collected afterwards.
void FsdNodes::Closed(NodeId node, const FsdOpenFile* file) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end()) {
        return;
    }
    auto& open = it->second.Open;
    open.erase(
        std::remove_if(open.begin(), open.end(), [file](const auto& f) { return f.get() == file; }),
        open.end());
    std::vector<NodeId> unused; // only files hold open files
    CollectLocked(node, unused);
}

// The first file recorded; none when the node has no open files.
std::shared_ptr<FsdOpenFile> FsdNodes::AnyOpenFile(NodeId node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end() || it->second.Open.empty()) {
        return nullptr;
    }
    return it->second.Open.front();
}

// Reads each file's atomic Written flag, so writers need not hold this mutex.
bool FsdNodes::HasPendingWrite(NodeId node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end()) {
        return false;
    }
    return std::any_of(it->second.Open.begin(), it->second.Open.end(),
                       [](const auto& f) { return f->Written.load(); });
}

// The first call for a node returns false because CacheKnown is still unset. Every call stores st,
// so an open with the same size, mtime and ctime as the previous open keeps the cache, and an open
// after a change of ctime alone does not.
bool FsdNodes::KeepCache(NodeId node, const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end()) {
        return false;
    }
    Node& n = it->second;
    // The change time too: content written in place with its size and
    // modification time put back is still a change.
    const bool same = n.CacheKnown && n.Size == st.st_size && n.Mtime.tv_sec == st.st_mtim.tv_sec &&
                      n.Mtime.tv_nsec == st.st_mtim.tv_nsec &&
                      n.Ctime.tv_sec == st.st_ctim.tv_sec && n.Ctime.tv_nsec == st.st_ctim.tv_nsec;
    n.CacheKnown = true;
    n.Size = st.st_size;
    n.Mtime = st.st_mtim;
    n.Ctime = st.st_ctim;
    return same;
}

// An unknown node is ignored.
void FsdNodes::Told(NodeId node, const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it != nodes_.end()) {
        it->second.Told = true;
        it->second.Attributes = st;
    }
}

// None until Remember or Told has run for the node.
std::optional<struct stat> FsdNodes::LastTold(NodeId node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end() || !it->second.Told) {
        return std::nullopt;
    }
    return it->second.Attributes;
}

// False for a node never told anything, so a change to it always counts as news.
bool FsdNodes::KernelHas(NodeId node, const struct stat& st) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    if (it == nodes_.end() || !it->second.Told) {
        return false;
    }
    const struct stat& a = it->second.Attributes;
    const auto same = [](const struct timespec& x, const struct timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    // The change time moves with every change to the object, the user's
    // and the engine's alike; the rest guards against clocks too coarse to
    // tell two changes apart.
    return a.st_ino == st.st_ino && a.st_size == st.st_size && a.st_mode == st.st_mode &&
           a.st_nlink == st.st_nlink && a.st_uid == st.st_uid && a.st_gid == st.st_gid &&
           a.st_blocks == st.st_blocks && same(a.st_mtim, st.st_mtim) &&
           same(a.st_ctim, st.st_ctim);
}

namespace {

bool SameTime(const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

} // namespace

// A new listing replaces the previous one.
void FsdNodes::Listed(NodeId dir, const struct stat& atOpen,
                      std::chrono::steady_clock::time_point when) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(dir);
    if (it != nodes_.end()) {
        it->second.HasListing = true;
        it->second.ListedAs = atOpen;
        it->second.ListedAt = when;
    }
}

// Stale by age first: with within set to 1 s, a listing made at t and checked at t + 1.5 s fails.
// Otherwise the folder's inode, link count, size, mtime and ctime must all match those at the
// listing's open.
bool FsdNodes::ListingHolds(NodeId dir, const struct stat& now,
                            std::chrono::steady_clock::duration within,
                            std::chrono::steady_clock::time_point at) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(dir);
    if (it == nodes_.end() || !it->second.HasListing || at - it->second.ListedAt > within) {
        return false;
    }
    const struct stat& was = it->second.ListedAs;
    return was.st_ino == now.st_ino && was.st_nlink == now.st_nlink && was.st_size == now.st_size &&
           SameTime(was.st_mtim, now.st_mtim) && SameTime(was.st_ctim, now.st_ctim);
}

// The root's Parent is 0, so the root also gives 0.
NodeId FsdNodes::Parent(NodeId node) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(node);
    return it == nodes_.end() || !it->second.Linked ? 0 : it->second.Parent;
}

// Only names_ is read, so the root and unlinked nodes are left out; the order follows the hash
// map.
std::vector<std::pair<NodeId, std::string>> FsdNodes::Names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<NodeId, std::string>> out;
    out.reserve(names_.size());
    for (const auto& [key, id] : names_) {
        out.push_back(key);
    }
    return out;
}

// Scans every known name in the table, not just those of dir.
std::vector<std::string> FsdNodes::ChildNames(NodeId dir) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [key, id] : names_) {
        if (key.first == dir) {
            out.push_back(key.second);
        }
    }
    return out;
}

// Includes the root and unlinked nodes still held.
std::vector<NodeId> FsdNodes::All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<NodeId> out;
    out.reserve(nodes_.size());
    for (const auto& [id, n] : nodes_) {
        out.push_back(id);
    }
    return out;
}

} // namespace kestrune::fsd
