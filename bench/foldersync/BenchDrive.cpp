/*
 * Builds the bench's drive from three steps that Start runs in order. MakePhone creates the
 * simulated phone with kestrune-phone, fills its memory and attaches it. StartFloor runs a
 * kestrunefsd over a backing folder of its own and copies the read folders into it. StartKestrune
 * starts a session bus, the filter over the drive's backing, the letter and settings, then
 * kestrune, and waits until the phone's memory shows through the mount. Each step returns false
 * with *error and ends the chain. Stop undoes everything by process id; started_ makes it run at
 * most once per Start, and the destructor calls it.
 */
#include "bench/foldersync/BenchDrive.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "bench/foldersync/BenchSupport.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

// kSerial names the phone for kestrune-phone and its folder under data/phones; kLetter is used for
// the mount point, the DOS device and the Drive setting alike.
constexpr const char* kSerial = "BENCH";
constexpr char kLetter = 'K';

// Waits until path is a mount point while pid runs.
bool WaitMounted(const std::string& path, pid_t pid) {
    // WaitFor with a zero wait lets the poll end as soon as pid has ended, so a filter that died
    // is not waited on for 20 s; the last IsMountPoint then turns that early end into false.
    return WaitUntil(
               [&] {
                   return mounts::IsMountPoint(path) ||
                          process::WaitFor(pid, std::chrono::milliseconds(0));
               },
               std::chrono::seconds(20)) &&
           mounts::IsMountPoint(path);
}

// Ends a driver service kestrune started (no child of ours) by the id its
// lock names.
void EndService(const std::string& name) {
    // An empty answer or a non-positive id means no service holds the lock, so there is nothing to
    // end.
    auto holder = services::ServiceLockHolder(name);
    if (!holder || *holder <= 0) {
        return;
    }
    ::kill(*holder, SIGTERM);
    // The lock's release is taken as the service having ended; if it is still held after 10 s, the
    // same id gets SIGKILL.
    if (!WaitUntil([&] { return !services::ServiceLockHolder(name); }, std::chrono::seconds(10))) {
        ::kill(*holder, SIGKILL);
    }
}

// Resetting pid to -1 makes a second call for the same child do nothing.
void EndChild(pid_t& pid, std::chrono::milliseconds grace) {
    if (pid > 0) {
        process::End(pid, grace);
        pid = -1;
    }
}

} // namespace

// Both roots hang off options_.base, so removing base in Stop removes every folder the drive and
// the floor used.
BenchDrive::BenchDrive(BenchDriveOptions options) : options_(std::move(options)) {
    root_ = options_.base + "/drive";
    floorRoot_ = options_.base + "/floor";
}

BenchDrive::~BenchDrive() {
    Stop();
}

// The folder the simulator keeps as the phone's C: memory, e.g. base/drive/data/phones/BENCH/C.
std::string BenchDrive::PhoneMemory() const {
    return root_ + "/data/phones/" + kSerial + "/C";
}

std::string BenchDrive::Memory() const {
    return root_ + "/drives/" + kLetter + "/" + kPhone + "/Phone memory";
}

std::string BenchDrive::BackingMemory() const {
    return root_ + "/backing/" + kPhone + "/Phone memory";
}

std::string BenchDrive::Floor() const {
    return floorRoot_ + "/mount";
}

std::string BenchDrive::FloorBacking() const {
    return floorRoot_ + "/backing";
}

std::string BenchDrive::Plain() const {
    return options_.base + "/plain";
}

std::string BenchDrive::Env() const {
    return "KESTRUNE_ROOT=" + root_;
}

// Files are written straight into the phone's folder before the attach, so kestrune finds them on
// its first look. With readRows, Many gets 10,000 files of 16 bytes, Tree gets 100 folders of 100
// files of 100 bytes, Big gets one file of 100,000,000 bytes, and First gets one folder of 1,000
// files of 100,000 bytes for each of firstOpens. Work and Held are always made.
bool BenchDrive::MakePhone(std::string* error) {
    if (!CreatePhone(options_.bin, kSerial, kPhone, options_.capacity, error)) {
        return false;
    }
    const std::string c = PhoneMemory();
    if (options_.readRows) {
        MakeFiles(c + "/Many", 10000, 16);
        for (int i = 0; i < 100; ++i) {
            MakeFiles(c + "/Tree/d" + std::to_string(i), 100, 100);
        }
        MakeFiles(c + "/Big", 1, 100 * 1000 * 1000);
        for (int k = 0; k < options_.firstOpens; ++k) {
            MakeFiles(c + "/First/F" + std::to_string(k), 1000, 100 * 1000);
        }
    }
    fs::create_directories(c + "/Work");
    fs::create_directories(c + "/Held");
    HoldItems(options_.heldItems);
    return AttachPhone(options_.bin, kSerial, error);
}

// Reads the kernel's per-process stat line for kestrune_. When kestrune_ is -1 the file does not
// open, getline fails, and the result is -1.
double BenchDrive::KestruneCpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(kestrune_) + "/stat");
    std::string text;
    if (kestrune_ <= 0 || !std::getline(stat, text)) {
        return -1;
    }
    // The fields after the command's name, which may hold blanks: utime and
    // stime are the 14th and 15th of the line.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // The text after ") " starts at field 3 (the state), so i counts fields from 3 and adds the
    // 14th and 15th. For example, utime 250 and stime 50 at 100 ticks per second give 3.0 s.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i >= 14) {
            ticks += std::stod(field);
        }
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// held_ remembers how many items exist, so a larger count adds only the difference and a smaller
// one adds nothing. Item n is the folder h<n/100>/x<n> holding one 4096-byte f0.bin; item 250, for
// example, lands in h2.
bool BenchDrive::HoldItems(int count) {
    // Folders of 100, as a phone's photo folders are.
    const std::string held = PhoneMemory() + "/Held";
    for (; held_ < count; ++held_) {
        const std::string dir = held + "/h" + std::to_string(held_ / 100);
        if (held_ % 100 == 0) {
            fs::create_directories(dir);
        }
        MakeFiles(dir + "/x" + std::to_string(held_), 1, 4096);
    }
    return true;
}

// The floor's kestrunefsd gets floorRoot_ as its KESTRUNE_ROOT, so it shares no state with the
// drive's.
bool BenchDrive::StartFloor(std::string* error) {
    fs::create_directories(FloorBacking());
    fs::create_directories(Floor());
    process::SpawnOptions options;
    options.env = {"KESTRUNE_ROOT=" + floorRoot_};
    options.out = process::Stream::AppendTo(floorRoot_ + "/kestrunefsd.out");
    options.err = process::Stream::SameAsStdout();
    floor_ = process::Spawn(
        {options_.bin + "/kestrunefsd", "--backing", FloorBacking(), "--mount", Floor(), "-f"},
        options);
    if (floor_ <= 0 || !WaitMounted(Floor(), floor_)) {
        *error = "the floor's kestrunefsd does not mount";
        return false;
    }
    // Only Many, Tree and Big are copied, and only with readRows; First stays on the phone alone.
    for (const char* folder : {"Many", "Tree", "Big"}) {
        if (options_.readRows &&
            !Run({"/bin/cp", "-a", PhoneMemory() + "/" + folder, FloorBacking() + "/" + folder})) {
            *error = "cannot copy the phone's files to the floor";
            return false;
        }
    }
    return true;
}

bool BenchDrive::StartKestrune(std::string* error) {
    const std::string backing = root_ + "/backing";
    const std::string mount = paths::MountPoint(kLetter);
    fs::create_directories(backing);
    fs::create_directories(mount);
    const std::string bus = root_ + "/bus.sock";
    process::SpawnOptions quiet;
    quiet.out = process::Stream::Null();
    quiet.err = process::Stream::Null();
    dbus_ = process::Spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, quiet);
    process::SpawnOptions logged;
    logged.env = {Env()};
    logged.out = process::Stream::AppendTo(root_ + "/kestrunefsd.out");
    logged.err = process::Stream::SameAsStdout();
    // The filter in front of the drive's backing folder, the letter over
    // that folder and the setting naming it: the drive as a mount leaves it.
    filter_ = process::Spawn(
        {options_.bin + "/kestrunefsd", "--backing", backing, "--mount", mount, "-f"}, logged);
    RegKey settings;
    // The && chain runs in order and stops at the first failure. It waits for the bus socket to
    // appear, waits for the filter's mount, maps the letter to the backing folder, then writes the
    // Drive and LogWhenStartup settings.
    const bool ready =
        dbus_ > 0 && WaitUntil([&] { return fs::exists(bus); }, std::chrono::seconds(10)) &&
        filter_ > 0 && WaitMounted(mount, filter_) &&
        paths::DefineDosDevice(0, std::string(1, kLetter) + ":", backing) &&
        settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile") == ERROR_SUCCESS &&
        settings.SetString("Drive", std::string(1, kLetter)) == ERROR_SUCCESS &&
        settings.SetDWORD("LogWhenStartup", options_.logWindow ? 1 : 0) == ERROR_SUCCESS;
    if (!ready) {
        *error = "cannot set the drive up";
        return false;
    }
    process::SpawnOptions options;
    // kestrune runs with an offscreen Qt platform and the bench's own bus, so it needs no display
    // or user session.
    options.env = {Env(), "QT_QPA_PLATFORM=offscreen", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus};
    options.out = process::Stream::AppendTo(root_ + "/kestrune.out");
    options.err = process::Stream::SameAsStdout();
    kestrune_ = process::Spawn({options_.bin + "/kestrune"}, options);
    const std::string phone = mount + "/" + kPhone;
    const bool served =
        kestrune_ > 0 &&
        WaitUntil(
            [&] {
                // The first listing's result is ignored, since it only makes the drive look at the
                // phone. The drive counts as served once the memory lists through the mount and
                // Work has reached the backing folder. This is retried for up to 120 s.
                Run({"/bin/ls", phone});
                return Run({"/bin/ls", Memory()}) && fs::exists(BackingMemory() + "/Work");
            },
            std::chrono::seconds(120));
    if (!served) {
        *error = "kestrune does not serve the drive (see " + root_ + "/kestrune.out)";
        return false;
    }
    if (!options_.readRows) {
        Run({"/bin/ls", Memory() + "/Work"});
        return true;
    }
    // The first opens bring the phone's files to the drive.
    // First is listed (its folders are known, none of them opened yet).
    Run({"/bin/ls", Memory() + "/Many", Memory() + "/Big", Memory() + "/Work", Memory() + "/Tree",
         Memory() + "/First"});
    // find walks every Tree folder, which opens all 100 of them.
    Run({"/usr/bin/find", Memory() + "/Tree", "-type", "f"});
    // The check runs on the backing folder, where the engine puts what the drive has brought. It
    // needs all 10,000 Many files, the one Big file, all 100 files in d99 (the last Tree folder)
    // and First/F0 existing as a folder.
    if (CountFiles(BackingMemory() + "/Many") != 10000 ||
        CountFiles(BackingMemory() + "/Big") != 1 ||
        CountFiles(BackingMemory() + "/Tree/d99") != 100 ||
        !fs::is_directory(BackingMemory() + "/First/F0")) {
        *error = "the phone's files did not arrive on the drive";
        return false;
    }
    return true;
}

// started_ is set before the steps, so Stop cleans up even after a partial start. KESTRUNE_ROOT is
// set in this process before MakePhone runs kestrune-phone.
bool BenchDrive::Start(std::string* error) {
    fs::create_directories(root_);
    fs::create_directories(Plain());
    ::setenv("KESTRUNE_ROOT", root_.c_str(), 1);
    started_ = true;
    return MakePhone(error) && StartFloor(error) && StartKestrune(error);
}

// kestrune is asked to end first and given 60 s, then forced with a 1 s grace. Next comes the
// kestrunefd service it started, which is found by its lock because it is not our child. Then the
// filter, the floor and the bus are ended, leftover FUSE mounts are unmounted, and the letter is
// removed.
void BenchDrive::Stop() {
    if (!started_) {
        return;
    }
    started_ = false;
    ::setenv("KESTRUNE_ROOT", root_.c_str(), 1);
    if (kestrune_ > 0) {
        ::kill(kestrune_, SIGTERM);
        if (!process::WaitFor(kestrune_, std::chrono::seconds(60))) {
            process::End(kestrune_, std::chrono::seconds(1));
        }
        kestrune_ = -1;
    }
    EndService("kestrunefd");
    EndChild(filter_, std::chrono::seconds(10));
    EndChild(floor_, std::chrono::seconds(10));
    EndChild(dbus_, std::chrono::seconds(10));
    for (const std::string& m : {paths::MountPoint(kLetter), Floor()}) {
        if (mounts::IsMountPoint(m)) {
            mounts::UnmountFuse(m, true);
        }
    }
    paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, std::string(1, kLetter) + ":", "");
    std::error_code ec;
    // With error_code, a failed removal does not throw, even from the destructor.
    fs::remove_all(options_.base, ec);
}

} // namespace kestrune::bench
