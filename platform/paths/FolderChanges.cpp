/*
 * Answers whether a folder's entries changed since a mark by keeping one inotify watch per folder
 * asked about, together with a counter now_ that events, drops and new watches all move forward.
 * Mark drains pending events, checks by device and inode that the path still names the same
 * folder, adds a watch when needed and returns the counter. Unchanged drains again and compares
 * the folder's since and lastChange values with the mark. Every public call holds mu_, and the
 * Locked helpers expect it held.
 */
#include "platform/paths/FolderChanges.h"
#include "platform/paths/InotifyRead.h"

#include <algorithm>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrune::paths {

namespace {

// IN_ATTRIB catches changes to the times, mode and extended attributes of entries; IN_EXCL_UNLINK
// ignores events on entries that are already unlinked but still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

} // namespace

// A bound of 0 is raised to 1.
FolderChanges::FolderChanges(std::size_t maxFolders) : max_(std::max<std::size_t>(maxFolders, 1)) {}

FolderChanges::~FolderChanges() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::uint64_t> FolderChanges::Mark(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!opened_) {
        // Made at the first question: a process that asks none holds none.
        opened_ = true;
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    }
    if (fd_ < 0) {
        return std::nullopt;
    }
    // Draining first makes every event queued before this call count before the mark is given.
    DrainLocked();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    auto it = folders_.find(folder);
    // Same path but another device or inode: the old watch belongs to a folder that was moved away
    // or removed.
    if (it != folders_.end() && (it->second.dev != st.st_dev || it->second.ino != st.st_ino)) {
        DropLocked(it); // another folder holds the path now
        it = folders_.end();
    }
    if (it == folders_.end()) {
        if (folders_.size() >= max_) {
            EvictLocked();
        }
        // Watched before the caller reads the folder: no change goes unseen.
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), kMask);
        if (wd < 0) {
            return std::nullopt;
        }
        // inotify returns the same wd for the same inode, so a known wd under another path means
        // this folder was watched under its old name; that record is forgotten without removing
        // the shared watch.
        if (const auto w = wds_.find(wd); w != wds_.end() && w->second != folder) {
            // The same folder known under another path: it moved here.
            if (const auto old = folders_.find(w->second); old != folders_.end()) {
                folders_.erase(old); // the watch stays, now for this path
            }
            wds_.erase(w);
        }
        Watched w;
        w.wd = wd;
        w.dev = st.st_dev;
        w.ino = st.st_ino;
        // since takes a value above every mark given earlier, so an older mark never vouches for
        // this new watch.
        w.since = ++now_;
        it = folders_.insert_or_assign(folder, w).first;
        wds_[wd] = folder;
    }
    it->second.lastUse = ++uses_;
    return now_;
}

bool FolderChanges::Unchanged(const std::string& folder, std::uint64_t mark) {
    std::lock_guard<std::mutex> lock(mu_);
    if (fd_ < 0) {
        return false;
    }
    DrainLocked();
    const auto it = folders_.find(folder);
    // Example: Mark gives 5, then an entry is written and lastChange becomes 6, so Unchanged with
    // 5 is false. A watch dropped and added again also has since above 5.
    if (it == folders_.end() || it->second.since > mark || it->second.lastChange > mark) {
        return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || st.st_dev != it->second.dev ||
        st.st_ino != it->second.ino) {
        return false;
    }
    it->second.lastUse = ++uses_;
    return true;
}

std::size_t FolderChanges::WatchedCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return folders_.size();
}

void FolderChanges::DrainLocked() {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            return; // EAGAIN: nothing more
        }
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            // After an overflow every watch is gone, so the rest of this buffer finds no wd and is
            // skipped.
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing can be vouched for.
                DropAllLocked();
                continue;
            }
            const auto w = wds_.find(e->wd);
            if (w == wds_.end()) {
                continue; // a watch let go of already
            }
            const auto it = folders_.find(w->second);
            if (it == folders_.end()) {
                continue;
            }
            // Events with len 0 concern the folder itself and do not count as changes of its
            // entries.
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                DropLocked(it);
            } else if (e->len != 0) {
                it->second.lastChange = ++now_;
            }
        }
        // Stops when InotifyQueueTaken judges from the bytes read that the queue is empty;
        // otherwise another read follows.
        if (InotifyQueueTaken(n, sizeof buf)) {
            break; // nothing was left behind
        }
    }
}

void FolderChanges::DropLocked(std::map<std::string, Watched>::iterator it) {
    if (it->second.wd >= 0) {
        ::inotify_rm_watch(fd_, it->second.wd);
        wds_.erase(it->second.wd);
    }
    folders_.erase(it);
    // Moving now_ keeps marks given before the drop from matching a later watch on the same path.
    ++now_;
}

void FolderChanges::DropAllLocked() {
    ::close(fd_);
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    folders_.clear();
    wds_.clear();
    ++now_;
}

void FolderChanges::EvictLocked() {
    // The least recently asked quarter goes.
    std::vector<std::pair<std::uint64_t, std::string>> byUse;
    for (const auto& [path, w] : folders_) {
        byUse.emplace_back(w.lastUse, path);
    }
    std::sort(byUse.begin(), byUse.end());
    // Example: with max_ 2048, 512 folders go; with max_ under 4, one goes.
    const std::size_t n = std::max<std::size_t>(1, max_ / 4);
    for (std::size_t i = 0; i < byUse.size() && i < n; ++i) {
        DropLocked(folders_.find(byUse[i].second));
    }
}

} // namespace kestrune::paths
