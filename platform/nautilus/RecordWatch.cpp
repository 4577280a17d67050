/*
 * Keeps one inotify descriptor, made on the first Watch and read through a main-context fd source.
 * Two maps tie each watched folder path to its watch descriptor and user count, and each watch
 * descriptor back to a folder name. Watch and Unwatch keep the counts. Read drains the queue and
 * turns named entries into engine-view paths. It calls the callback once per distinct path, or
 * once with "" after an overflow.
 */
#include "platform/nautilus/RecordWatch.h"

#include "platform/paths/InotifyRead.h"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace kestrune::nautilus {

namespace {

// What may change an item's emblems: its record (an attribute), its
// content written, an item made, removed or renamed in its place.
constexpr uint32_t kEvents =
    IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

RecordWatch::RecordWatch(Changed changed) : changed_(std::move(changed)) {}

RecordWatch::~RecordWatch() {
    if (source_ != 0)
        g_source_remove(source_);
    if (fd_ >= 0)
        ::close(fd_);
}

void RecordWatch::Watch(const std::string& folder) {
    Folder& f = folders_[folder];
    // Only the first user adds the watch. A folder that could not be watched stays at wd -1 and is
    // not tried again until every user has left and its entry is erased.
    if (f.users++ > 0)
        return;
    if (fd_ < 0) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0)
            return;
        source_ = g_unix_fd_add(fd_, G_IO_IN, &RecordWatch::OnEvents, this);
    }
    // inotify gives the same wd for two names of one folder, so wds_ keeps the name given last.
    f.wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
    if (f.wd >= 0)
        wds_[f.wd] = folder;
}

void RecordWatch::Unwatch(const std::string& folder) {
    const auto it = folders_.find(folder);
    if (it == folders_.end() || --it->second.users > 0)
        return;
    if (it->second.wd >= 0) {
        // A folder watched under two names shares one watch: it stays
        // while the other name is watched.
        bool shared = false;
        for (const auto& [name, other] : folders_)
            shared = shared || (name != folder && other.wd == it->second.wd);
        if (!shared) {
            ::inotify_rm_watch(fd_, it->second.wd);
            wds_.erase(it->second.wd);
        }
    }
    folders_.erase(it);
}

gboolean RecordWatch::OnEvents(gint, GIOCondition, gpointer self) {
    static_cast<RecordWatch*>(self)->Read();
    return G_SOURCE_CONTINUE;
}

void RecordWatch::Read() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<std::string> changed;
    bool lost = false;
    for (;;) {
        // The descriptor is non-blocking, so an empty queue ends the loop with a failed read
        // instead of blocking the main context.
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by len name bytes, padding included, so
            // this steps to the next record.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                lost = true;
                continue;
            }
            const auto it = wds_.find(e->wd);
            if (it == wds_.end())
                continue;
            // Marking the folders -1 keeps Unwatch from removing a watch the kernel has already
            // dropped.
            if (e->mask & IN_IGNORED) {
                // The folder is gone: so are its items.
                for (auto& [name, folder] : folders_)
                    if (folder.wd == e->wd)
                        folder.wd = -1;
                wds_.erase(it);
                continue;
            }
            // An event without a name concerns the watched folder itself and is not reported.
            if (e->len > 0)
                changed.push_back(it->second + "/" + e->name);
        }
        if (paths::InotifyQueueTaken(got, sizeof buffer))
            break;
    }
    // After an overflow single paths may be missing, so one "" call stands for every item and the
    // collected paths are dropped.
    if (lost) {
        changed_("");
        return;
    }
    // An item touched by several events in one read is reported once.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    for (const std::string& path : changed)
        changed_(path);
}

} // namespace kestrune::nautilus
