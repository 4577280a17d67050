// udisks-standin: what the tests of kestrunefd's udisks2 way talk to, on a
// private bus of the test's own (no udisks daemon or system bus needed).
// It answers the calls kestrunefd makes, as the service does:
//   Manager.LoopSetup(h fd, a{sv})  a loop device object for the open file,
//                                   block_devices/loopN (N from 90 on)
//   Loop.SetAutoclear(b, a{sv}), Loop.Delete(a{sv})
//   Block.Device (ay)
//   Filesystem.Mount(a{sv}) -> s, Filesystem.Unmount(a{sv}), MountPoints (aay)
// The file system of a new device is found a moment after it was set up
// (--probe-ms): until then the Filesystem interface answers that it is not
// there. A mount is served by fuse2fs on the device's file, at
// "MEDIA/disk N". Every call is written to the journal as one line.
//
//   udisks-standin --address ADDRESS --media DIR --journal FILE
//                  [--refuse-loop-setup] [--refuse-mount] [--refuse-options]
//                  [--probe-ms N] [--fuse2fs PROGRAM]
//
// --refuse-loop-setup and --refuse-mount answer as a service does whose
// policy wants a password; --refuse-options refuses a mount that asks for
// mount options, as a service does that does not allow them. Ends on
// SIGTERM, taking down what it mounted.
#include "platform/mounts/MountTable.h"
#include "platform/process/Spawn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kestrune;

namespace {

using Options = std::map<std::string, sdbus::Variant>;
using Clock = std::chrono::steady_clock;

// Interface names as the service uses them. Every method and property here is registered on one of
// them.
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";

struct Settings {
    std::string address, media, journal, fuse2fs = "/usr/bin/fuse2fs";
    bool refuseLoopSetup = false, refuseMount = false, refuseOptions = false;
    // Delay in milliseconds before a new device's Filesystem interface answers.
    int probeMs = 200;
};

// A D-Bus byte string with a trailing NUL, as the service sends paths: "ab" becomes {'a','b',0}.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Renders options for the journal in map order, with booleans as 1 or 0, strings as themselves and
// anything else as "?". For example, {auth.no_user_interaction=true, options="ro"} becomes "
// auth.no_user_interaction=1 options=ro".
std::string Flags(const Options& options) {
    std::string text;
    for (const auto& [name, value] : options) {
        text += " " + name + "=";
        if (value.containsValueOfType<bool>())
            text += value.get<bool>() ? "1" : "0";
        else if (value.containsValueOfType<std::string>())
            text += value.get<std::string>();
        else
            text += "?";
    }
    return text;
}

class StandIn {
public:
    // Only the Manager object exists at first; each LoopSetup adds one object per device.
    StandIn(Settings settings, sdbus::IConnection& bus) : s_(std::move(settings)), bus_(bus) {
        manager_ = sdbus::createObject(bus_, "/org/freedesktop/UDisks2/Manager");
        manager_->registerMethod("LoopSetup")
            .onInterface(kManager)
            .withInputParamNames("fd", "options")
            .withOutputParamNames("resulting_device")
            .implementedAs([this](const sdbus::UnixFd& fd, const Options& options) {
                return LoopSetup(fd, options);
            });
        manager_->finishRegistration();
    }

    ~StandIn() {
        for (auto& [n, d] : devices_) {
            if (!d.path.empty())
                TakeDown(d, true);
        }
    }

private:
    struct Device {
        int number = 0;
        sdbus::UnixFd fd;
        bool autoclear = false;
        bool deleted = false;
        // The moment from which the Filesystem interface answers (see Probed).
        Clock::time_point found;
        std::string path; // mount point while mounted
        // pid of the fuse2fs serving the mount, or -1 when there is none.
        pid_t server = -1;
        // Keeps the device's bus object registered. A deleted device keeps its object, but every
        // call on it then fails through Live.
        std::unique_ptr<sdbus::IObject> object;
    };

    // Opens the journal in append mode for each line, so every call is on disk as soon as it is
    // noted.
    void Note(const std::string& line) { std::ofstream(s_.journal, std::ios::app) << line << "\n"; }

    // Every per-device call goes through here. A deleted device answers UnknownObject, as a
    // removed object does.
    Device& Live(int n) {
        Device& d = devices_.at(n);
        if (d.deleted)
            throw sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "No such object");
        return d;
    }

    // Until the probe delay has passed, Filesystem calls fail with UnknownInterface, as they do
    // for a freshly set up device.
    Device& Probed(int n) {
        Device& d = Live(n);
        if (Clock::now() < d.found)
            throw sdbus::Error("org.freedesktop.DBus.Error.UnknownInterface",
                               "No such interface 'org.freedesktop.UDisks2.Filesystem'");
        return d;
    }

    sdbus::ObjectPath LoopSetup(const sdbus::UnixFd& fd, const Options& options) {
        // Journaled before any refusal, so refused calls show up in the journal too.
        Note("LoopSetup" + Flags(options));
        if (s_.refuseLoopSetup)
            throw sdbus::Error("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                               "Not authorized to perform operation");
        // Numbers start at 90 and are never reused, even after Delete.
        const int n = next_++;
        Device& d = devices_[n];
        d.number = n;
        d.fd = fd;
        d.found = Clock::now() + std::chrono::milliseconds(s_.probeMs);
        const std::string path = "/org/freedesktop/UDisks2/block_devices/loop" + std::to_string(n);
        d.object = sdbus::createObject(bus_, path);
        auto& o = *d.object;
        o.registerProperty("Device").onInterface(kBlock).withGetter(
            [this, n] { return Bytes("/dev/loop" + std::to_string(Live(n).number)); });
        o.registerMethod("SetAutoclear")
            .onInterface(kLoop)
            .withInputParamNames("value", "options")
            .implementedAs([this, n](bool value, const Options& opts) {
                Note("SetAutoclear " + std::string(value ? "1" : "0") + Flags(opts));
                Live(n).autoclear = value;
            });
        o.registerMethod("Delete").onInterface(kLoop).withInputParamNames("options").implementedAs(
            [this, n](const Options& opts) {
                Note("Delete" + Flags(opts));
                Device& dev = Live(n);
                // Delete is refused while the device is mounted.
                if (!dev.path.empty())
                    throw sdbus::Error("org.freedesktop.UDisks2.Error.DeviceBusy",
                                       "Device is mounted");
                dev.fd.reset();
                dev.deleted = true;
            });
        o.registerProperty("MountPoints").onInterface(kFilesystem).withGetter([this, n] {
            std::vector<std::vector<std::uint8_t>> points;
            // An empty list while unmounted.
            if (!Probed(n).path.empty())
                points.push_back(Bytes(Probed(n).path));
            return points;
        });
        o.registerMethod("Mount")
            .onInterface(kFilesystem)
            .withInputParamNames("options")
            .withOutputParamNames("mount_path")
            .implementedAs([this, n](const Options& opts) { return Mount(Probed(n), opts); });
        o.registerMethod("Unmount")
            .onInterface(kFilesystem)
            .withInputParamNames("options")
            .implementedAs([this, n](const Options& opts) { Unmount(Probed(n), opts); });
        o.finishRegistration();
        return sdbus::ObjectPath(path);
    }

    std::string Mount(Device& d, const Options& options) {
        Note("Mount" + Flags(options));
        if (s_.refuseMount)
            throw sdbus::Error("org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                               "Not authorized to perform operation");
        // Refuses only when the "options" key is present; other option keys still pass.
        if (s_.refuseOptions && options.count("options") != 0)
            throw sdbus::Error("org.freedesktop.UDisks2.Error.OptionNotPermitted",
                               "Mount option is not allowed");
        if (!d.path.empty())
            throw sdbus::Error("org.freedesktop.UDisks2.Error.AlreadyMounted",
                               "Device is already mounted at " + d.path);
        // With media "/m" and device 90 this gives "/m/disk 90". The mkdir calls ignore errors
        // such as the folder already existing.
        const std::string path = s_.media + "/disk " + std::to_string(d.number);
        ::mkdir(s_.media.c_str(), 0755);
        ::mkdir(path.c_str(), 0755);
        std::string flags = "rw,fsname=udisks-standin";
        // fakeroot lets a non-root run of fuse2fs handle files owned by other users.
        if (::geteuid() != 0)
            flags += ",fakeroot";
        process::SpawnOptions spawn;
        // fuse2fs reads the image through /dev/fd/3, the descriptor kept open in the child.
        spawn.keepFd = d.fd.get();
        spawn.parentDeathSignal = SIGTERM;
        // -f keeps fuse2fs in the foreground, so server is the pid of the process serving the
        // mount.
        d.server = process::Spawn({s_.fuse2fs, "/dev/fd/3", path, "-f", "-o", flags}, spawn);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        // The wait stops when the mount appears, when fuse2fs exits or never started, or after 20
        // s.
        while (d.server > 0 && !mounts::IsMountPoint(path) && Clock::now() < deadline &&
               !process::WaitFor(d.server, std::chrono::milliseconds(0)))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // On failure, fuse2fs and the folder are removed and the error reads like one from a
        // failed mount.
        if (!mounts::IsMountPoint(path)) {
            if (d.server > 0)
                process::End(d.server, std::chrono::seconds(5));
            d.server = -1;
            ::rmdir(path.c_str());
            throw sdbus::Error("org.freedesktop.UDisks2.Error.Failed",
                               "Error mounting /dev/loop" + std::to_string(d.number) +
                                   ": wrong fs type, bad option, bad superblock");
        }
        // A non-empty path is what marks the device as mounted everywhere else.
        d.path = path;
        return path;
    }

    void Unmount(Device& d, const Options& options) {
        Note("Unmount" + Flags(options));
        if (d.path.empty())
            throw sdbus::Error("org.freedesktop.UDisks2.Error.NotMounted", "Device is not mounted");
        const auto force = options.find("force");
        // The force option selects a lazy unmount.
        const bool lazy = force != options.end() && force->second.get<bool>();
        if (!TakeDown(d, lazy))
            throw sdbus::Error("org.freedesktop.UDisks2.Error.DeviceBusy",
                               "Error unmounting: target is busy");
        // With autoclear set, the device goes away once unmounted, as a loop device set to
        // autoclear does.
        if (d.autoclear) {
            d.fd.reset();
            d.deleted = true;
        }
    }

    // Unmounts d and waits for fuse2fs to write everything back.
    bool TakeDown(Device& d, bool lazy) {
        // Only EBUSY counts as failure. Any other result still goes on to clean up.
        if (mounts::UnmountFuse(d.path, lazy) == EBUSY)
            return false;
        // Allows fuse2fs up to 60 s to exit on its own after the unmount before it is ended.
        if (d.server > 0 && !process::WaitFor(d.server, std::chrono::seconds(60)))
            process::End(d.server, std::chrono::seconds(5));
        d.server = -1;
        ::rmdir(d.path.c_str());
        d.path.clear();
        return true;
    }

    Settings s_;
    sdbus::IConnection& bus_;
    std::unique_ptr<sdbus::IObject> manager_;
    std::map<int, Device> devices_;
    int next_ = 90;
};

} // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag that takes a value needs one more argument; otherwise it falls through to the
        // unknown-argument error.
        const bool more = i + 1 < argc;
        if (a == "--address" && more)
            s.address = argv[++i];
        else if (a == "--media" && more)
            s.media = argv[++i];
        else if (a == "--journal" && more)
            s.journal = argv[++i];
        else if (a == "--fuse2fs" && more)
            s.fuse2fs = argv[++i];
        else if (a == "--probe-ms" && more)
            s.probeMs = std::atoi(argv[++i]);
        else if (a == "--refuse-loop-setup")
            s.refuseLoopSetup = true;
        else if (a == "--refuse-mount")
            s.refuseMount = true;
        else if (a == "--refuse-options")
            s.refuseOptions = true;
        else {
            std::fprintf(stderr, "udisks-standin: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (s.address.empty() || s.media.empty() || s.journal.empty()) {
        std::fputs("udisks-standin: --address, --media and --journal are needed\n", stderr);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // Blocked before any thread starts, so every thread inherits the mask and only sigwait in the
    // waiter receives these signals.
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    auto bus = sdbus::createSessionBusConnectionWithAddress(s.address);
    {
        // The scope destroys standIn, taking down its mounts, once the event loop has ended and
        // while the bus still exists.
        StandIn standIn(s, *bus);
        // The name is taken only after the Manager object is registered, so a client that sees the
        // name can call LoopSetup.
        bus->requestName("org.freedesktop.UDisks2");
        // Turns SIGTERM or SIGINT into the end of the event loop.
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stop, &signal);
            bus->leaveEventLoop();
        });
        waiter.detach();
        bus->enterEventLoop();
    }
    return 0;
}
