/*
 * Watches the phones folder with inotify on a background thread and tells registered device-notify
 * sinks when a phone becomes attached or detached, or when its device.ini content changes. Start
 * opens an inotify and an eventfd descriptor, records each known phone's attach state and
 * device.ini text, then runs Run on a thread; Stop sets the worker's stop flag and wakes it
 * through the eventfd. Sinks, the update queue and the sync counters live under mu_, and cv_ is
 * signalled after each callback and each sync marker. Callbacks run on the worker thread without
 * mu_ held, so a sink may call back into the notifier.
 */
#include "platform/conapi/sim/SimNotifier.h"

#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/paths/Locations.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestrune::conasim {

namespace {

// Marker names are this prefix, the process id, a dash and the request number, so each process
// counts only its own markers.
constexpr const char* kSyncPrefix = ".conasim-sync-";
// Within a phone folder, file changes and the folder's own deletion are watched; IN_IGNORED
// follows when the watch goes away.
constexpr std::uint32_t kPhoneMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF;
// At the root only entries appearing, vanishing or moving matter, which covers phone folders and
// sync markers.
constexpr std::uint32_t kRootMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// Reads device.ini as raw bytes; a missing file yields an empty string.
std::string DeviceText(const std::string& serial) {
    std::ifstream in(PhoneDir(serial) + "/" + kDeviceIni, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// Held by shared_ptr in both the notifier and the thread, so it outlives Stop clearing worker_.
struct SimNotifier::Worker {
    int inotifyFd = -1;
    int wakeFd = -1;
    int rootWd = -1;
    std::string phonesDir;
    std::atomic<bool> stop{false};
    std::thread::id id;
    // Maps a watch descriptor to the serial of the phone folder it watches.
    std::map<int, std::string> phoneWds;
    std::map<std::string, bool> attached;
    // device.ini as last seen while attached: a change of it is an update,
    // an event that reaches us late for an unchanged file is not.
    std::map<std::string, std::string> deviceText;

    ~Worker() {
        if (inotifyFd >= 0)
            close(inotifyFd);
        if (wakeFd >= 0)
            close(wakeFd);
    }
    // Adding 1 to the eventfd makes it readable, so a blocked poll in Run returns.
    void Wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
    }
};

SimNotifier::~SimNotifier() {
    Stop();
    // Destroying the notifier from inside a callback on its own thread cannot join that thread, so
    // the thread is detached instead.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void SimNotifier::Start() {
    std::lock_guard<std::mutex> lock(mu_);
    // A second Start while running does nothing.
    if (worker_)
        return;
    auto w = std::make_shared<Worker>();
    w->phonesDir = PhonesDir();
    paths::EnsureDir(w->phonesDir);
    w->inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    w->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On failure no worker is kept; the Worker destructor closes any descriptor that did open.
    if (w->inotifyFd < 0 || w->wakeFd < 0)
        return;
    w->rootWd = inotify_add_watch(w->inotifyFd, w->phonesDir.c_str(), kRootMask | IN_ONLYDIR);
    // Phones attached before the device manager opened are not announced:
    // the caller lists them.
    for (const auto& serial : ListSerials()) {
        WatchPhone(*w, serial);
        w->attached[serial] = IsAttached(serial);
        w->deviceText[serial] = DeviceText(serial);
    }
    worker_ = w;
    // A previous thread that stopped itself from a callback is still held in thread_; it is
    // detached before thread_ is reused.
    if (thread_.joinable())
        thread_.detach(); // a thread that was stopped from inside its own callback
    thread_ = std::thread([this, w] { Run(w); });
    w->id = thread_.get_id();
}

void SimNotifier::Stop() {
    std::shared_ptr<Worker> w;
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!worker_)
            return;
        w = worker_;
        worker_.reset();
        w->stop = true;
        w->Wake();
        // Called from a callback on the worker thread: joining would wait on itself, so the thread
        // is left to exit once the callback returns.
        if (w->id == std::this_thread::get_id())
            return; // ends after the callback that called us returns
        t = std::move(thread_);
        cv_.notify_all();
    }
    if (t.joinable())
        t.join();
}

std::uint32_t SimNotifier::AddSink(DMHANDLE dm, IDMAPIDeviceNotify* sink) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& s : sinks_)
        if (s.dm == dm && s.sink == sink)
            return ECONA_REGISTER_ALREADY_DONE;
    // Sinks are identified by id, so Deliver and RemoveSink can find an entry again after the list
    // has changed.
    sinks_.push_back(Sink{nextSinkId_++, dm, sink, 0});
    return 0;
}

std::uint32_t SimNotifier::RemoveSink(DMHANDLE dm, IDMAPIDeviceNotify* sink) {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [&](const Sink& s) { return s.dm == dm && s.sink == sink; });
    // A sink already nulled by an earlier removal no longer matches, so removing it twice returns
    // ECONA_INVALID_PARAMETER.
    if (it == sinks_.end() || !sink)
        return ECONA_INVALID_PARAMETER;
    const std::uint64_t id = it->id;
    const bool self = worker_ && worker_->id == std::this_thread::get_id();
    // Nulled at once so that no new callback starts; a callback in flight is
    // waited for unless we are inside it (then it drops the entry itself).
    it->sink = nullptr;
    auto find = [&] {
        return std::find_if(sinks_.begin(), sinks_.end(),
                            [&](const Sink& s) { return s.id == id; });
    };
    if (!self)
        cv_.wait(lock, [&] {
            auto e = find();
            return e == sinks_.end() || e->inFlight == 0;
        });
    auto e = find();
    // When removal happens from inside the sink's own callback, the entry is still in flight and
    // Deliver erases it afterwards.
    if (e != sinks_.end() && e->inFlight == 0)
        sinks_.erase(e);
    return 0;
}

void SimNotifier::RemoveSinks(DMHANDLE dm) {
    std::vector<IDMAPIDeviceNotify*> mine;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& s : sinks_)
            if (s.dm == dm && s.sink)
                mine.push_back(s.sink);
    }
    for (auto* s : mine)
        RemoveSink(dm, s);
}

std::uint32_t SimNotifier::SinkCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<std::uint32_t>(
        std::count_if(sinks_.begin(), sinks_.end(), [](const Sink& s) { return s.sink; }));
}

void SimNotifier::PostUpdated(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mu_);
    // Updates posted before Start or after Stop are dropped.
    if (!worker_)
        return;
    queue_.push_back(serial);
    worker_->Wake();
}

bool SimNotifier::WaitDelivered(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    // With no worker, or when called on the worker thread (which would wait on itself), there is
    // nothing to wait for and true is returned.
    if (!worker_ || worker_->id == std::this_thread::get_id())
        return true;
    const std::uint64_t n = ++syncRequested_;
    // A marker file created now reaches the watch after every change made
    // before it, so once the thread has seen it those are delivered.
    const std::string path =
        worker_->phonesDir + "/" + kSyncPrefix + std::to_string(getpid()) + "-" + std::to_string(n);
    // Creating and then unlinking the marker raises two root events; only the IN_CREATE one
    // completes the request.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        unlink(path.c_str());
    } else {
        return false;
    }
    // False on timeout; the wait also ends early when the worker is stopped.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return syncDone_ >= n || !worker_; });
}

void SimNotifier::WatchPhone(Worker& w, const std::string& serial) {
    const std::string dir = w.phonesDir + "/" + serial;
    // A failed watch is skipped, so changes inside that phone folder go unseen; root events for it
    // are still reconciled.
    const int wd = inotify_add_watch(w.inotifyFd, dir.c_str(), kPhoneMask | IN_ONLYDIR);
    if (wd >= 0)
        w.phoneWds[wd] = serial;
}

// Takes the ids of live sinks, then for each one re-checks it under mu_ and raises inFlight before
// calling it with mu_ released.
void SimNotifier::Deliver(Event event, const std::string& serial, std::uint32_t status) {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& s : sinks_)
            if (s.sink)
                ids.push_back(s.id);
    }
    for (const std::uint64_t id : ids) {
        IDMAPIDeviceNotify* target = nullptr;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto& s : sinks_)
                if (s.id == id && s.sink) {
                    target = s.sink;
                    ++s.inFlight;
                }
        }
        if (!target)
            continue; // unregistered meanwhile
        // A sink that unregisters inside the first call gets no second one.
        auto stillRegistered = [&] {
            std::lock_guard<std::mutex> lock(mu_);
            return std::any_of(sinks_.begin(), sinks_.end(),
                               [&](const Sink& s) { return s.id == id && s.sink; });
        };
        switch (event) {
        case Event::Added:
            target->OnDeviceAdded(serial.c_str(), status);
            if (stillRegistered())
                target->OnDeviceListUpdated();
            break;
        case Event::Removed:
            target->OnDeviceRemoved(serial.c_str(), status);
            if (stillRegistered())
                target->OnDeviceListUpdated();
            break;
        case Event::Updated:
            target->OnDeviceUpdated(serial.c_str(), status);
            break;
        }
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->id != id)
                continue;
            // The last callback for a sink nulled meanwhile erases its entry, finishing a removal
            // that could not wait for itself.
            if (--it->inFlight == 0 && !it->sink)
                sinks_.erase(it);
            break;
        }
        cv_.notify_all();
    }
}

void SimNotifier::Reconcile(Worker& w, const std::string& serial) {
    const bool now = IsAttached(serial);
    // operator[] gives false for a serial seen for the first time, so a newly attached phone
    // counts as added.
    const bool was = w.attached[serial];
    w.attached[serial] = now;
    // device.ini is re-read on attach, so an event for an unchanged file afterwards is not
    // reported as an update.
    if (now && !was)
        w.deviceText[serial] = DeviceText(serial);
    if (now && !was)
        Deliver(Event::Added, serial,
                addedStatus_ ? addedStatus_(serial) : CONA_DEVICE_STATUS_READY);
    else if (!now && was)
        Deliver(Event::Removed, serial, 0);
}

void SimNotifier::DrainQueue(Worker& w) {
    std::vector<std::string> q;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Swapping out the queue lets PostUpdated keep queueing while callbacks run.
        q.swap(queue_);
    }
    for (const auto& serial : q)
        if (w.attached[serial])
            Deliver(Event::Updated, serial, CONA_DEVICE_STATUS_READY);
}

void SimNotifier::HandleEvents(Worker& w) {
    // Aligned so that events can be read in place from the buffer.
    alignas(inotify_event) char buf[16384];
    while (true) {
        const ssize_t n = read(w.inotifyFd, buf, sizeof buf);
        // The descriptor is non-blocking, so a drained queue ends the loop with -1.
        if (n <= 0)
            return;
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            // Each record is the header plus len bytes of padded name.
            p += sizeof(inotify_event) + ev->len;
            const std::string name = ev->len ? std::string(ev->name) : std::string();
            if (ev->wd == w.rootWd) {
                if (name.rfind(kSyncPrefix, 0) == 0) {
                    if (!(ev->mask & IN_CREATE))
                        continue;
                    const std::string tail = name.substr(std::string(kSyncPrefix).size());
                    const auto dash = tail.find('-');
                    if (dash == std::string::npos ||
                        tail.substr(0, dash) != std::to_string(getpid()))
                        continue;
                    // Queued updates are drained before syncDone_ is raised, so updates posted
                    // before the request count as delivered.
                    DrainQueue(w);
                    std::lock_guard<std::mutex> lock(mu_);
                    syncDone_ =
                        std::max<std::uint64_t>(syncDone_, std::stoull(tail.substr(dash + 1)));
                    cv_.notify_all();
                    continue;
                }
                // Other root entries matter only when their names are valid serials.
                if (!IsValidSerial(name))
                    continue;
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                    bool watched = false;
                    for (const auto& [wd, s] : w.phoneWds)
                        watched = watched || s == name;
                    if (!watched)
                        WatchPhone(w, name);
                }
                Reconcile(w, name);
                continue;
            }
            auto it = w.phoneWds.find(ev->wd);
            if (it == w.phoneWds.end())
                continue;
            const std::string serial = it->second;
            // The watch is gone, for example because the folder was deleted, so it is dropped and
            // the phone's state re-checked.
            if (ev->mask & IN_IGNORED) {
                w.phoneWds.erase(it);
                Reconcile(w, serial);
            } else if (name == kAttachedMarker) {
                Reconcile(w, serial);
            } else if (name == kDeviceIni && (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) &&
                       w.attached[serial]) {
                std::string text = DeviceText(serial);
                if (text != w.deviceText[serial]) {
                    w.deviceText[serial] = std::move(text);
                    Deliver(Event::Updated, serial, CONA_DEVICE_STATUS_READY);
                }
            }
        }
    }
}

void SimNotifier::Run(std::shared_ptr<Worker> w) {
    while (!w->stop) {
        pollfd fds[2] = {{w->inotifyFd, POLLIN, 0}, {w->wakeFd, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is retried.
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint64_t v;
            [[maybe_unused]] auto n = read(w->wakeFd, &v, sizeof v);
        }
        if (w->stop)
            break;
        if (fds[0].revents & POLLIN)
            HandleEvents(*w);
        // Runs on every wake so posted updates go out even when there are no inotify events.
        DrainQueue(*w);
    }
    // A final notify lets waiters in RemoveSink and WaitDelivered re-check after the thread ends.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_all();
}

} // namespace kestrune::conasim
