#include "platform/fsd/daemon/FsdWatcher.h"

#include "platform/fsd/daemon/FsdPermissions.h"
#include "platform/fsd/daemon/FsdShownMode.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrune::fsd {

namespace {

constexpr std::uint32_t WATCHED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                  IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DONT_FOLLOW |
                                  IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t NAME_CHANGED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The name's content may be another now: its cached pages go too.
constexpr std::uint32_t CONTENT_CHANGED = IN_CLOSE_WRITE | IN_MODIFY | NAME_CHANGED;
// More entries than this waiting for the entry thread are not queued one by
// one: every entry the kernel knows is expired instead.
constexpr std::size_t MAX_QUEUED_ENTRIES = 100000;

} // namespace

bool FsdWatcher::Start(fuse_session* se) {
    se_ = se;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0 || stopFd_ < 0) {
        Stop();
        return false;
    }
    stopping_ = false;
    Watch(ROOT_NODE);
    reader_ = std::thread([this] { ReadLoop(); });
    entryThread_ = std::thread([this] { EntryLoop(); });
    return true;
}

void FsdWatcher::Stop() {
    {
        std::lock_guard<std::mutex> lock(entryMutex_);
        stopping_ = true;
    }
    entryCv_.notify_all();
    if (stopFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (entryThread_.joinable()) {
        entryThread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
        stopFd_ = -1;
    }
    std::lock_guard<std::mutex> lock(mapMutex_);
    dirsOf_.clear();
    watchOf_.clear();
    changes_.clear();
}

void FsdWatcher::SetExpireOnly(bool expireOnly) {
    expireOnly_ = expireOnly;
}

bool FsdWatcher::Watch(NodeId dir) {
    if (fd_ < 0) {
        return false;
    }
    if (Watching(dir)) {
        return true;
    }
    const auto path = nodes_.Path(dir);
    if (!path) {
        return false;
    }
    const std::string full = path->empty() ? backing_ : backing_ + "/" + *path;
    std::lock_guard<std::mutex> lock(mapMutex_);
    if (watchOf_.count(dir) != 0) {
        return true;
    }
    // Failing (a folder gone meanwhile, no watches left) costs the
    // invalidations: the caller then gives the kernel short timeouts.
    const int wd = ::inotify_add_watch(fd_, full.c_str(), WATCHED);
    if (wd < 0) {
        return false;
    }
    dirsOf_[wd].insert(dir);
    watchOf_[dir] = wd;
    return true;
}

bool FsdWatcher::Watching(NodeId dir) const {
    std::lock_guard<std::mutex> lock(mapMutex_);
    return watchOf_.count(dir) != 0;
}

bool FsdWatcher::Vouches(NodeId parent, bool dir) const {
    return (!dir || expireOnly_) && Watching(parent);
}

void FsdWatcher::Unwatch(NodeId dir) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto it = watchOf_.find(dir);
    if (it == watchOf_.end()) {
        return;
    }
    const int wd = it->second;
    watchOf_.erase(it);
    // Counts never go back: the folder's count goes, and every count moves.
    changes_.erase(dir);
    ++lost_;
    auto& dirs = dirsOf_[wd];
    dirs.erase(dir);
    if (dirs.empty()) {
        dirsOf_.erase(wd);
        ::inotify_rm_watch(fd_, wd);
    }
}

void FsdWatcher::Expect(NodeId dir, const std::string& name, std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    if (watchOf_.count(dir) == 0) {
        return; // no event will come
    }
    expected_.emplace(Expected{dir, name, mask}, std::chrono::steady_clock::now());
}

void FsdWatcher::Unexpect(NodeId dir, const std::string& name, std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto it = expected_.find(Expected{dir, name, mask});
    if (it != expected_.end()) {
        expected_.erase(it);
    }
}

bool FsdWatcher::TakeExpected(NodeId dir, const std::string& name, std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = expected_.begin(); it != expected_.end();) {
        if (now - it->second > std::chrono::seconds(10)) {
            it = expected_.erase(it);
        } else {
            ++it;
        }
    }
    const auto it = expected_.find(Expected{dir, name, mask & NAME_CHANGED});
    if (it == expected_.end()) {
        return false;
    }
    expected_.erase(it);
    return true;
}

void FsdWatcher::Sync(bool waitForEntries) {
    if (fd_ < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(readMutex_);
        DrainLocked();
    }
    if (waitForEntries) {
        std::unique_lock<std::mutex> lock(entryMutex_);
        const std::uint64_t target = entriesQueued_;
        entryCv_.wait_for(lock, std::chrono::milliseconds(100),
                          [&] { return stopping_ || entriesDone_ >= target; });
    }
}

std::uint64_t FsdWatcher::Changes(NodeId dir) const {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto it = changes_.find(dir);
    return lost_ + (it == changes_.end() ? 0 : it->second);
}

void FsdWatcher::ReadLoop() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        if (fds[0].revents != 0) {
            {
                std::lock_guard<std::mutex> lock(readMutex_);
                DrainLocked();
            }
            // A moment passes before the next wait: while changes come one
            // after another (a copy of many files), they queue meanwhile and
            // are taken together, and whoever makes them does not wake this
            // thread for each. An answer never waits for this (Sync).
            pollfd stop{stopFd_, POLLIN, 0};
            if (::poll(&stop, 1, COALESCE_MS) > 0) {
                return;
            }
        }
    }
}

bool FsdWatcher::StatNow(NodeId node, struct stat& st) const {
    const auto path = nodes_.Path(node);
    if (!path) {
        return false;
    }
    const std::string full = path->empty() ? backing_ : backing_ + "/" + *path;
    if (::lstat(full.c_str(), &st) != 0) {
        return false;
    }
    ShowKeptMode(st, -1, full); // as the kernel was told it
    return true;
}

void FsdWatcher::DrainLocked() {
    // What one drain invalidates, each once: node -> pages too.
    std::map<NodeId, bool> inodes;
    // Of those, the nodes whose names changed: the rest may hold only what
    // the kernel was told already.
    std::set<NodeId> named;
    std::vector<Entry> entries;
    bool overflow = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            break; // EAGAIN: nothing more queued
        }
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + e->len;
            if (e->mask & IN_Q_OVERFLOW) {
                overflow = true;
                std::lock_guard<std::mutex> lock(mapMutex_);
                ++lost_;
                continue;
            }
            std::set<NodeId> dirs;
            {
                std::lock_guard<std::mutex> lock(mapMutex_);
                const auto it = dirsOf_.find(e->wd);
                if (it == dirsOf_.end()) {
                    continue;
                }
                dirs = it->second;
                for (NodeId d : dirs) {
                    ++changes_[d];
                }
                if (e->mask & IN_IGNORED) {
                    for (NodeId d : dirs) {
                        watchOf_.erase(d);
                    }
                    dirsOf_.erase(it);
                    continue;
                }
            }
            const std::string name = e->len > 0 ? std::string(e->name) : std::string();
            for (NodeId dir : dirs) {
                if (name.empty()) {
                    if (e->mask & IN_ATTRIB) {
                        inodes.emplace(dir, false);
                    }
                    continue;
                }
                const NodeId child = nodes_.Find(dir, name);
                if ((e->mask & NAME_CHANGED) && TakeExpected(dir, name, e->mask)) {
                    continue; // the daemon's own change: the kernel knows it
                }
                if (child != 0 && (e->mask & (CONTENT_CHANGED | IN_ATTRIB))) {
                    bool& pages = inodes[child];
                    pages = pages || (e->mask & CONTENT_CHANGED) != 0;
                }
                if (child != 0 && (e->mask & NAME_CHANGED)) {
                    named.insert(child);
                }
                if (e->mask & NAME_CHANGED) {
                    inodes.emplace(dir, false); // its times and link count
                    named.insert(dir);
                    entries.push_back({dir, name});
                }
            }
        }
    }
    if (overflow) {
        for (NodeId node : nodes_.All()) {
            inodes[node] = !nodes_.IsDir(node);
            named.insert(node);
        }
    }
    for (const auto& [node, pages] : inodes) {
        // A change made through the mount (the kernel's own, which it
        // already knows) is told apart by the attributes the kernel holds.
        struct stat now {};
        const bool stated = StatNow(node, now);
        if (named.count(node) == 0 && stated && nodes_.KernelHas(node, now)) {
            continue;
        }
        // A folder that may no longer be searched: paths through it are
        // checked again.
        const auto told = stated && S_ISDIR(now.st_mode) ? nodes_.LastTold(node) : std::nullopt;
        if (told && MayHaveLostSearch(*told, now)) {
            for (std::string& name : nodes_.ChildNames(node)) {
                entries.push_back({node, std::move(name)});
            }
        }
        // A node the kernel forgot meanwhile answers ENOENT: nothing to do.
        fuse_lowlevel_notify_inval_inode(se_, node, pages ? 0 : -1, 0);
    }
    if (overflow) {
        std::lock_guard<std::mutex> lock(entryMutex_);
        ExpireAllLocked();
    } else if (!entries.empty()) {
        std::lock_guard<std::mutex> lock(entryMutex_);
        QueueEntriesLocked(entries);
    }
}

void FsdWatcher::ExpireChildren(NodeId dir) {
    if (fd_ < 0) {
        return; // no entry thread: the kernel's entries time out soon
    }
    std::vector<Entry> entries;
    for (std::string& name : nodes_.ChildNames(dir)) {
        entries.push_back({dir, std::move(name)});
    }
    std::lock_guard<std::mutex> lock(entryMutex_);
    QueueEntriesLocked(entries);
}

void FsdWatcher::QueueEntriesLocked(std::vector<Entry>& entries) {
    for (Entry& e : entries) {
        if (expireAll_ || queued_.size() >= MAX_QUEUED_ENTRIES) {
            ExpireAllLocked();
            return;
        }
        if (queued_.insert(e).second) {
            entries_.push_back(std::move(e));
            ++entriesQueued_;
        }
    }
    entryCv_.notify_all();
}

void FsdWatcher::ExpireAllLocked() {
    if (!expireAll_) {
        // Replaces what is queued: expiring every entry covers it.
        expireAll_ = true;
        entriesDone_ += entries_.size();
        entries_.clear();
        queued_.clear();
        ++entriesQueued_;
    }
    entryCv_.notify_all();
}

void FsdWatcher::EntryLoop() {
    std::unique_lock<std::mutex> lock(entryMutex_);
    for (;;) {
        entryCv_.wait(lock, [this] { return stopping_ || expireAll_ || !entries_.empty(); });
        if (stopping_) {
            return;
        }
        if (expireAll_) {
            expireAll_ = false;
            lock.unlock();
            ExpireAllEntries();
            lock.lock();
            ++entriesDone_;
            entryCv_.notify_all();
            continue;
        }
        Entry e = std::move(entries_.front());
        entries_.pop_front();
        queued_.erase(e);
        lock.unlock();
        InvalidateEntry(e.Parent, e.Name);
        lock.lock();
        ++entriesDone_;
        entryCv_.notify_all();
    }
}

void FsdWatcher::ExpireAllEntries() {
    for (const auto& [parent, name] : nodes_.Names()) {
        InvalidateEntry(parent, name);
    }
}

void FsdWatcher::InvalidateEntry(NodeId parent, const std::string& name) {
    if (expireOnly_) {
        // The entry is looked up again at its next use; a folder someone is
        // in stays where it is.
        fuse_lowlevel_notify_expire_entry(se_, parent, name.c_str(), name.size(),
                                          FUSE_LL_EXPIRE_ONLY);
        return;
    }
    // Without expiry, dropping a folder's entry would leave the processes
    // in it in a folder that has no name: folders keep their timeout.
    const NodeId child = nodes_.Find(parent, name);
    if (child == 0 || !nodes_.IsDir(child)) {
        fuse_lowlevel_notify_inval_entry(se_, parent, name.c_str(), name.size());
    }
}

} // namespace kestrune::fsd
