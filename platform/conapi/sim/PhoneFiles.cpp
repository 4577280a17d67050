/*
 * The phones' device.ini, attached marker and fault files are cached per phone, plus the shared
 * faults file, all under one mutex. One non-blocking inotify descriptor watches the phones folder
 * and each phone's folder. Refresh drains its events and clears the valid flags of whatever
 * changed, and the next question reads that file again. Within nested CallScopes the drain is done
 * once per scope, tracked by thread-local state.
 */
#include "platform/conapi/sim/PhoneFiles.h"
#include "platform/paths/InotifyRead.h"

#include "platform/conapi/ConaResultCodes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kestrune::conasim {

namespace {

// IN_ONLYDIR makes the watch fail unless the path is a folder; the SELF events report the watched
// folder itself going away.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;

// The call scopes open on this thread, and the files whose changes were
// looked for in the outermost one.
thread_local int t_scopes = 0;
// The object already refreshed in the current outermost scope; further questions on this thread
// skip the inotify read until the scope ends.
thread_local const PhoneFiles* t_fresh = nullptr;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

PhoneFiles::CallScope::CallScope() {
    ++t_scopes;
}

// Only leaving the outermost scope clears the mark, so the next call starts with a fresh read.
PhoneFiles::CallScope::~CallScope() {
    if (--t_scopes == 0)
        t_fresh = nullptr;
}

PhoneFiles::PhoneFiles() {
    // Non-blocking, so Refresh's read returns at once when nothing is queued. If this fails, fd_
    // stays negative, nothing is watched and the valid flags are never set, so every question
    // reads its file again.
    fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

PhoneFiles::~PhoneFiles() {
    if (fd_ >= 0)
        close(fd_);
}

// A failed watch leaves phonesWd_ at -1 and is tried again at the next question. Meanwhile the
// shared faults file is not cached.
void PhoneFiles::WatchPhonesDir() {
    if (fd_ < 0 || phonesWd_ >= 0)
        return;
    phonesWd_ = inotify_add_watch(fd_, PhonesDir().c_str(), kMask);
}

void PhoneFiles::Refresh() {
    if (fd_ < 0 || (t_scopes > 0 && t_fresh == this))
        return;
    if (t_scopes > 0)
        t_fresh = this;
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        // With O_NONBLOCK an empty queue gives -1 (EAGAIN), which ends the drain.
        if (n <= 0)
            return; // EAGAIN: nothing changed
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            // Each record is the fixed header followed by e->len bytes of name padding, so the
            // next record starts there.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            const std::string name = e->len ? std::string(e->name) : std::string();
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: nothing read before can be trusted.
                phones_.clear();
                global_ = Rules{};
                continue;
            }
            if (e->wd == phonesWd_) {
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    inotify_rm_watch(fd_, phonesWd_);
                    phonesWd_ = -1;
                    phones_.clear();
                    global_ = Rules{};
                } else if (name == kFaultsFile) {
                    global_ = Rules{};
                } else if (auto it = phones_.find(name); it != phones_.end()) {
                    // The phone's folder itself came, went or moved.
                    it->second.deviceValid = false;
                    it->second.attachedValid = false;
                    it->second.faults = Rules{};
                }
                continue;
            }
            const auto w = phoneWds_.find(e->wd);
            if (w == phoneWds_.end())
                continue;
            Phone& p = phones_[w->second];
            // The phone's folder is gone. Its watch is removed unless the kernel already dropped
            // it (IN_IGNORED). The entry goes back to defaults, so the next PhoneOf watches the
            // folder again.
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                if (!(e->mask & IN_IGNORED))
                    inotify_rm_watch(fd_, e->wd);
                phoneWds_.erase(w);
                p = Phone{};
            } else if (name == kDeviceIni) {
                p.deviceValid = false;
            } else if (name == kAttachedMarker) {
                p.attachedValid = false;
            } else if (name == kFaultsFile) {
                p.faults = Rules{};
            }
        }
        if (paths::InotifyQueueTaken(n, sizeof buf)) {
            break; // nothing was left behind
        }
    }
}

// The watch is added before anything is read, so a change that lands after the read still queues
// an event.
PhoneFiles::Phone& PhoneFiles::PhoneOf(const std::string& serial) {
    Phone& p = phones_[serial];
    if (!p.watched && fd_ >= 0) {
        // Watched before anything is read, so that no change goes unseen.
        const int wd = inotify_add_watch(fd_, PhoneDir(serial).c_str(), kMask);
        if (wd >= 0) {
            p.watched = true;
            phoneWds_[wd] = serial;
        }
    }
    return p;
}

PhoneFiles::Rules& PhoneFiles::Load(Rules& rules, const std::string& path, bool cache) {
    if (rules.valid)
        return rules;
    std::string text = ReadText(path);
    // The text is compared, so a file that is touched but left the same keeps its parsed rules and
    // their call counts.
    if (!rules.loaded || text != rules.text) {
        rules.set = ParseFaults(text);
        rules.calls.assign(rules.set.fails.size(), 0);
        rules.text = std::move(text);
        rules.loaded = true;
    }
    // Without a watch, cache is false and the file is read again at the next question.
    rules.valid = cache;
    return rules;
}

std::optional<DeviceConfig> PhoneFiles::Device(const std::string& serial) {
    if (!IsValidSerial(serial))
        return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    WatchPhonesDir();
    Phone& p = PhoneOf(serial);
    if (!p.deviceValid) {
        p.device = ReadDevice(serial);
        // The value is kept only if the folder is watched; otherwise the next call reads
        // device.ini again.
        p.deviceValid = p.watched;
    }
    return p.device;
}

bool PhoneFiles::Attached(const std::string& serial) {
    if (!IsValidSerial(serial))
        return false;
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    WatchPhonesDir();
    Phone& p = PhoneOf(serial);
    if (!p.attachedValid) {
        p.attached = IsAttached(serial);
        p.attachedValid = p.watched;
    }
    return p.attached;
}

FaultSet PhoneFiles::Faults(const std::string& serial) {
    std::lock_guard<std::mutex> lock(mu_);
    Refresh();
    WatchPhonesDir();
    // The shared rules are kept only while the phones folder is watched.
    FaultSet set = Load(global_, GlobalFaultsPath(), phonesWd_ >= 0).set;
    if (IsValidSerial(serial)) {
        Phone& p = PhoneOf(serial);
        // The phone's fail rules come after the shared ones, and its other settings override them.
        MergeFaults(&set, Load(p.faults, PhoneFaultsPath(serial), p.watched).set);
    }
    return set;
}

std::uint32_t PhoneFiles::CheckFail(const std::string& function, const std::string& serial,
                                    const std::string& subject) {
    std::uint32_t code = 0;
    std::uint32_t stall = 0;
    std::vector<std::string> stalledFiles;
    {
        std::lock_guard<std::mutex> lock(mu_);
        Refresh();
        WatchPhonesDir();
        // The paths are made only when a file is read or a stall noted: a
        // listing asks this for each of its entries.
        Rules* files[2] = {
            global_.valid ? &global_ : &Load(global_, GlobalFaultsPath(), phonesWd_ >= 0), nullptr};
        if (IsValidSerial(serial)) {
            Phone& p = PhoneOf(serial);
            files[1] =
                p.faults.valid ? &p.faults : &Load(p.faults, PhoneFaultsPath(serial), p.watched);
        }
        for (std::size_t f = 0; f < 2 && files[f] != nullptr; ++f) {
            Rules* rules = files[f];
            for (std::size_t i = 0; i < rules->set.fails.size(); ++i) {
                const FailRule& r = rules->set.fails[i];
                if (r.function != function)
                    continue;
                if (!r.pathGlob.empty() && !GlobMatch(r.pathGlob, subject))
                    continue;
                // Every rule whose function and glob match counts the call, even when an earlier
                // rule already chose the code. A call whose subject misses the glob does not
                // advance that rule's count.
                const std::uint32_t n = ++rules->calls[i];
                if (!FailRuleHits(r, n))
                    continue;
                if (r.stallSeconds != 0) {
                    stall = std::max(stall, r.stallSeconds);
                    const std::string stalled =
                        f == 0 ? GlobalStalledPath() : PhoneStalledPath(serial);
                    // At most two paths are possible, one per rules file, so checking only the
                    // last one is enough to avoid duplicates.
                    if (stalledFiles.empty() || stalledFiles.back() != stalled)
                        stalledFiles.push_back(stalled);
                } else if (!code) {
                    code = r.code;
                }
            }
        }
    }
    // A fail code wins over any stall: the call returns at once, without waiting or noting itself.
    if (stall == 0 || code != 0)
        return code;
    // A test waits for this line to know the caller is inside the call.
    for (const std::string& path : stalledFiles)
        std::ofstream(path, std::ios::app) << function << ' ' << subject << '\n';
    // Other calls go on meanwhile; the wait has its bound. What changed
    // during the wait is seen by the rest of the call.
    std::this_thread::sleep_for(std::chrono::seconds(stall));
    // Clearing the mark makes the next question in this scope run Refresh again, so changes made
    // during the wait are seen.
    t_fresh = nullptr;
    return code;
}

} // namespace kestrune::conasim
