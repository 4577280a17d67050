#pragma once
// Keeps the kernel's cache of the mount true to the backing folder. The
// engine writes into the backing folder directly (never through the mount),
// so the kernel cannot see those changes; every backing folder the kernel
// knows entries of is watched with inotify, and each change makes the
// daemon invalidate what the kernel holds of it:
//   - a file's content or attributes (written, replaced, times or record
//     set): its attributes and cached pages, at once;
//   - a name created, deleted or moved: the kernel's entry for it, which
//     it then looks up again. This takes the folder's lock in the kernel,
//     which a waiting operation may hold, so it is done on a thread of its
//     own. When events were lost (the inotify queue overflowed, or too many
//     names wait for that thread), every entry the kernel knows is expired.
// So the kernel may keep what it knows of a watched folder's entries long;
// only where a folder cannot be watched do short timeouts bound how long
// it can be stale.
// Sync applies whatever is already queued before the daemon answers an
// operation the service completed, so the user sees what the engine wrote
// while serving it.
#include "platform/fsd/daemon/FsdNodes.h"

#define FUSE_USE_VERSION 314
#include <fuse3/fuse_lowlevel.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::fsd {

class FsdWatcher {
public:
    FsdWatcher(std::string backing, FsdNodes& nodes)
        : backing_(std::move(backing)), nodes_(nodes) {}
    ~FsdWatcher() { Stop(); }
    FsdWatcher(const FsdWatcher&) = delete;
    FsdWatcher& operator=(const FsdWatcher&) = delete;

    // Starts watching (the root folder at once) and telling the kernel of
    // the session. False when inotify cannot be used; the mount then relies
    // on its timeouts alone.
    bool Start(fuse_session* se);
    void Stop();
    // Whether the kernel can expire an entry without dropping it (set at
    // the session's start).
    void SetExpireOnly(bool expireOnly);

    // The kernel knows entries of this folder now / no longer. Watch is
    // true when the folder is watched (false when inotify cannot watch it:
    // its changes then reach the kernel only as its timeouts run out).
    bool Watch(NodeId dir);
    void Unwatch(NodeId dir);
    bool Watching(NodeId dir) const;
    // Whether every change to an entry of parent reaches the kernel: the
    // folder is watched, and for an entry that is a folder, the kernel can
    // expire it (without expiry, folders' entries are left to their
    // timeouts, see InvalidateEntry).
    bool Vouches(NodeId parent, bool dir) const;

    // The daemon itself is about to create, delete or move name in dir (for
    // the user, who learns of it from the answer): the event it causes needs
    // no invalidation. mask is IN_CREATE, IN_DELETE, IN_MOVED_FROM or
    // IN_MOVED_TO. Unexpect withdraws it when the operation failed.
    void Expect(NodeId dir, const std::string& name, std::uint32_t mask);
    void Unexpect(NodeId dir, const std::string& name, std::uint32_t mask);

    // The kernel's entries in dir are to be looked up again (the folder's
    // permissions changed: paths through it must be checked anew). Done on
    // the entry thread, as the caller may hold the folder's lock.
    void ExpireChildren(NodeId dir);

    // Applies every change queued so far: attributes and pages at once,
    // entries on the entry thread. With waitForEntries the entries are
    // waited for too, briefly: only where no folder lock of the kernel is
    // held for the caller (a folder listing or a file open), else the entry
    // thread could wait for the caller itself.
    void Sync(bool waitForEntries = false);
    // How many changes inside the folder were seen so far (any event on it;
    // lost events count for every folder): equal counts before and after
    // some work, with Sync called before each, mean nothing in the folder
    // changed meanwhile.
    std::uint64_t Changes(NodeId dir) const;

private:
    // How long the reading thread lets changes queue after it took some.
    static constexpr int COALESCE_MS = 2;

    struct Entry {
        NodeId Parent;
        std::string Name;
        bool operator<(const Entry& o) const {
            return Parent != o.Parent ? Parent < o.Parent : Name < o.Name;
        }
    };
    struct Expected {
        NodeId Dir;
        std::string Name;
        std::uint32_t Mask;
        bool operator<(const Expected& o) const {
            if (Dir != o.Dir) {
                return Dir < o.Dir;
            }
            return Mask != o.Mask ? Mask < o.Mask : Name < o.Name;
        }
    };
    // Consumes an expectation matching the event; true when there was one.
    bool TakeExpected(NodeId dir, const std::string& name, std::uint32_t mask);

    void ReadLoop();
    void EntryLoop();
    // Reads and applies what inotify holds; needs readMutex_.
    void DrainLocked();
    // Queues entries for the entry thread, or every entry when too many
    // wait; both need entryMutex_.
    void QueueEntriesLocked(std::vector<Entry>& entries);
    void ExpireAllLocked();
    void InvalidateEntry(NodeId parent, const std::string& name);
    // The node's backing object now; false when it is gone.
    bool StatNow(NodeId node, struct stat& st) const;
    // Expires every entry the kernel knows (after events were lost).
    void ExpireAllEntries();

    const std::string backing_;
    FsdNodes& nodes_;
    fuse_session* se_ = nullptr;
    std::atomic<bool> expireOnly_{false};
    int fd_ = -1;
    int stopFd_ = -1;

    std::mutex readMutex_; // one reader of the inotify queue at a time
    mutable std::mutex mapMutex_;
    std::map<int, std::set<NodeId>> dirsOf_; // watch -> folder nodes
    std::map<NodeId, int> watchOf_;
    std::map<NodeId, std::uint64_t> changes_; // events seen per folder
    std::uint64_t lost_ = 0;                  // overflows seen
    // The daemon's own changes, each with when it was expected (stale ones
    // are dropped: an event that never came, e.g. for a folder no longer
    // watched).
    std::multimap<Expected, std::chrono::steady_clock::time_point> expected_;

    std::mutex entryMutex_;
    std::condition_variable entryCv_;
    std::deque<Entry> entries_;
    std::set<Entry> queued_;
    std::uint64_t entriesQueued_ = 0; // counted since the start
    std::uint64_t entriesDone_ = 0;
    bool expireAll_ = false; // events were lost: every entry is expired
    bool stopping_ = false;

    std::thread reader_;
    std::thread entryThread_;
};

} // namespace kestrune::fsd
