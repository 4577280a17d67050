#pragma once
// The nodes of the mount that the kernel knows, each bound to a name in its
// parent folder: the kernel's node id maps to a path below the backing
// folder, so that what the engine writes under a name is what the mount
// shows under it. A node the user deleted or renamed over while it was open
// keeps its open files (it is "unlinked"): its attributes then come from
// them, as on any local file system.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrune::fsd {

using NodeId = std::uint64_t;
constexpr NodeId ROOT_NODE = 1;

// An open file of the mount.
struct FsdOpenFile {
    explicit FsdOpenFile(int fd) : Fd(fd) {}
    ~FsdOpenFile();
    FsdOpenFile(const FsdOpenFile&) = delete;
    FsdOpenFile& operator=(const FsdOpenFile&) = delete;

    const int Fd;
    pid_t Opener = 0;
    // Written since the last hand-up of its content (write, truncation,
    // a time set through it): handed up when the handle is flushed.
    std::atomic<bool> Written{false};
    // Truncated by its open (O_TRUNC) and not written since: handed up when
    // the handle is released. (A shell's "> f" closes a copy of the handle
    // before it writes; that first flush must not upload an empty file.)
    std::atomic<bool> Truncated{false};
    // Written past the kernel's page cache (a handle that can only write):
    // the daemon drops the set-ID bits a write drops.
    bool Direct = false;
};

class FsdNodes {
public:
    FsdNodes();

    // The path below the backing folder ("" for the root, "P/a.txt"); none
    // when the node is unknown or unlinked (or one of its folders is).
    std::optional<std::string> Path(NodeId node) const;
    // The path of name in folder parent; none as for Path.
    std::optional<std::string> ChildPath(NodeId parent, const std::string& name) const;

    // The kernel learned of name in parent (a lookup, a create, an entry of
    // a listing), found on the backing as st: its node, counted once more,
    // and st as what the kernel was told of it (see Told). A node of the
    // other kind under that name is unlinked and a new one made.
    NodeId Remember(NodeId parent, const std::string& name, const struct stat& st);
    // The kernel forgot n of its lookups. Returns the folder nodes that went
    // away (their watches can end).
    std::vector<NodeId> Forget(NodeId node, std::uint64_t n);
    // The node under name in parent, 0 when the kernel knows none.
    NodeId Find(NodeId parent, const std::string& name) const;
    bool IsDir(NodeId node) const;
    // The folder that holds the node's name; 0 for the root and for a node
    // that is unknown or unlinked.
    NodeId Parent(NodeId node) const;

    // name was removed from parent: its node keeps only its open files.
    void Unlinked(NodeId parent, const std::string& name);
    // name moved; a node under the new name is unlinked first.
    void Moved(NodeId parent, const std::string& name, NodeId newParent,
               const std::string& newName);

    void Opened(NodeId node, const std::shared_ptr<FsdOpenFile>& file);
    void Closed(NodeId node, const FsdOpenFile* file);
    // One of the node's open files, for a node whose name is gone.
    std::shared_ptr<FsdOpenFile> AnyOpenFile(NodeId node) const;
    // Whether an open file of the node holds a write not yet handed up.
    bool HasPendingWrite(NodeId node) const;

    // Whether the kernel may keep the file's cached pages at an open: true
    // when its times and size are those of the last open. st
    // becomes what the next open compares with.
    bool KeepCache(NodeId node, const struct stat& st);

    // The attributes the daemon last gave the kernel for the node (with a
    // lookup, a listing or an attribute request).
    void Told(NodeId node, const struct stat& st);
    // Whether st (the backing object now) is what the kernel was last told
    // of the node: a change it holds no news of (the daemon's own, which
    // the kernel made itself) needs no invalidation.
    bool KernelHas(NodeId node, const struct stat& st) const;
    // What the kernel was last told of the node, if anything.
    std::optional<struct stat> LastTold(NodeId node) const;

    // The folder was listed whole to the kernel, each entry with attributes
    // it keeps long, by a handle opened at when on the folder as atOpen.
    void Listed(NodeId dir, const struct stat& atOpen, std::chrono::steady_clock::time_point when);
    // Whether that listing still holds for the folder as now (nothing in it
    // changed since) and is younger than within: the kernel may list the
    // folder again from what it kept.
    bool ListingHolds(NodeId dir, const struct stat& now,
                      std::chrono::steady_clock::duration within,
                      std::chrono::steady_clock::time_point at) const;

    // Every node the kernel knows, for invalidating them all.
    std::vector<NodeId> All() const;
    // The folder and name of every linked node but the root.
    std::vector<std::pair<NodeId, std::string>> Names() const;
    // The names the kernel knows in the folder dir.
    std::vector<std::string> ChildNames(NodeId dir) const;

private:
    struct Node {
        NodeId Parent = 0;
        std::string Name;
        bool Linked = true;
        bool Dir = false;
        std::uint64_t Lookups = 0;
        std::size_t Children = 0;
        std::vector<std::shared_ptr<FsdOpenFile>> Open;
        bool CacheKnown = false;
        struct timespec Mtime {};
        struct timespec Ctime {};
        off_t Size = 0;
        bool Told = false;
        struct stat Attributes {};
        bool HasListing = false;
        struct stat ListedAs {};
        std::chrono::steady_clock::time_point ListedAt;
    };
    using Key = std::pair<NodeId, std::string>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.second) ^ (std::hash<NodeId>()(k.first) * 31);
        }
    };

    std::optional<std::string> PathLocked(NodeId node) const;
    void UnlinkLocked(NodeId node);
    // Removes the node when nothing holds it any more, then its folder the
    // same way.
    void CollectLocked(NodeId node, std::vector<NodeId>& goneDirs);

    mutable std::mutex mutex_;
    std::unordered_map<NodeId, Node> nodes_;
    // Linked nodes by folder and name: looked up for every entry of every
    // listing, so hashed.
    std::unordered_map<Key, NodeId, KeyHash> names_;
    NodeId next_ = ROOT_NODE + 1;
};

} // namespace kestrune::fsd
