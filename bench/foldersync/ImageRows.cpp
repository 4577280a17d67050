// The image drive as users get it: kestrune makes its image with
// -CreateImage and, at its start, mounts it as drive K: itself (kestrunefd
// serves the image, kestrunefsd filters the drive) and serves a simulated
// phone through it. Two passes, one per way kestrunefd may serve the image:
// the kernel's ext2 driver on a loop device (where this machine gives the
// bench loop devices and the rights to), then fuse2fs (kestrunefd forced to
// it, as on a machine without loop devices). The baseline of each pass
// (the backing column) is an image made the same way and served alone by
// the same file system, mounted beside the drive; the floor column is
// kestrunefsd with no service in front of that baseline (what FUSE and the
// filter cost):
//   ls -l and find -printf of 10,000 files;
//   first open of a phone folder of 1,000 x 20 KB and of 10,000 x 100 B
//     through the drive, until every file is on the drive, against cp -r of
//     the phone's folder into the baseline.
// Before each timed run the engine has finished what earlier runs set going.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "bench/foldersync/BenchSupport.h"
#include "bench/foldersync/BenchTable.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/filedisk/daemon/AttachedVolume.h"
#include "platform/mounts/MountTable.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/services/testing/EndService.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSerial = "BENCH-IMAGE";
constexpr const char* kPhone = "P";
constexpr char kLetter = 'K';

// The processor time pid has used, in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    // After the name: state (field 3) ... utime (14), stime (15).
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::atoll(field.c_str());
        }
    }
    return ticks;
}

// Waits (at most a minute) until pid has been idle for half a second: the
// engine has finished what a first open set going (records, listings).
void WaitQuiet(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    long long before = CpuTicks(pid);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long long now = CpuTicks(pid);
        if (now < 0 || now - before <= 1) {
            return;
        }
        before = now;
    }
}

// Files of folder that arrived whole (no transfer name).
std::size_t CountArrived(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        n += e.path().filename().string().rfind(".kestrune-part-", 0) != 0 ? 1 : 0;
    }
    return n;
}

// Whether pid (when started) mounts dir within bound, while it runs.
bool MountedBy(pid_t pid, const std::string& dir, std::chrono::seconds bound) {
    return pid > 0 &&
           WaitUntil(
               [&] {
                   return mounts::IsMountPoint(dir) ||
                          process::WaitFor(pid, std::chrono::milliseconds(0));
               },
               bound) &&
           mounts::IsMountPoint(dir);
}

// One image served alone, as a baseline: by fuse2fs with kestrunefd's
// options, or by the kernel's ext2 driver through kestrune-loopmount (which
// takes mount and loop device down when its input ends or the bench does).
class BaselineMount {
public:
    ~BaselineMount() { Stop(); }
    bool Start(const std::string& bin, bool kernel, const std::string& image,
               const std::string& dir) {
        dir_ = dir;
        fs::create_directories(dir);
        const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        process::SpawnOptions options;
        options.keepFd = fd;
        options.parentDeathSignal = SIGTERM;
        options.out = process::Stream::Null();
        if (kernel) {
            int in[2];
            if (::pipe2(in, O_CLOEXEC) != 0) {
                ::close(fd);
                return false;
            }
            options.in = process::Stream::ToFd(in[0]);
            pid_ = process::Spawn({bin + "/kestrune-loopmount", "--way", "kernel", image, dir},
                                  options);
            ::close(in[0]);
            commands_ = in[1];
        } else {
            pid_ =
                process::Spawn(filedisk::Fuse2fsCommand("/usr/bin/fuse2fs", image, dir), options);
        }
        ::close(fd);
        return MountedBy(pid_, dir, std::chrono::seconds(30));
    }
    void Stop() {
        if (commands_ >= 0) {
            ::close(commands_); // kestrune-loopmount takes its volume down
            commands_ = -1;
        } else if (pid_ > 0) {
            mounts::UnmountFuse(dir_, false);
        }
        if (pid_ > 0 && !process::WaitFor(pid_, std::chrono::seconds(60))) {
            process::End(pid_, std::chrono::seconds(10));
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int commands_ = -1;
    std::string dir_;
};

// kestrunefsd with no service over folder, at a mount of its own (in a
// runtime folder of its own): the floor.
class FloorMount {
public:
    ~FloorMount() { Stop(); }
    bool Start(const std::string& bin, const std::string& folder, const std::string& root) {
        mount_ = root + "/mount";
        fs::create_directories(mount_);
        process::SpawnOptions options;
        options.env = {"KESTRUNE_ROOT=" + root};
        options.out = process::Stream::AppendTo(root + "/kestrunefsd.out");
        options.err = process::Stream::SameAsStdout();
        pid_ = process::Spawn({bin + "/kestrunefsd", "--backing", folder, "--mount", mount_, "-f"},
                              options);
        return MountedBy(pid_, mount_, std::chrono::seconds(20));
    }
    void Stop() {
        if (pid_ > 0) {
            process::End(pid_, std::chrono::seconds(10));
            pid_ = -1;
        }
        if (!mount_.empty() && mounts::IsMountPoint(mount_)) {
            mounts::UnmountFuse(mount_, true);
        }
    }
    const std::string& Mount() const { return mount_; }

private:
    pid_t pid_ = -1;
    std::string mount_;
};

// kestrune with its own image mounted as drive K: and the phone served
// through it.
class ImageDrive {
public:
    ImageDrive(std::string bin, std::string root) : bin_(std::move(bin)), root_(std::move(root)) {}
    ~ImageDrive() { Stop(); }
    ImageDrive(const ImageDrive&) = delete;
    ImageDrive& operator=(const ImageDrive&) = delete;

    // The environment kestrune and the drivers run in.
    process::SpawnOptions Program() const {
        process::SpawnOptions o;
        o.env = {"KESTRUNE_ROOT=" + root_, "QT_QPA_PLATFORM=offscreen",
                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_ + "/bus.sock"};
        o.out = process::Stream::AppendTo(root_ + "/kestrune.out");
        o.err = process::Stream::SameAsStdout();
        return o;
    }

    bool CreateImage(const std::string& image) {
        RegKey user;
        if (user.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile") != ERROR_SUCCESS ||
            user.SetString("Image", image) != ERROR_SUCCESS) {
            return false;
        }
        process::RunOptions run;
        run.spawn = Program();
        run.timeout = std::chrono::minutes(5);
        return process::RunProgram({bin_ + "/kestrune", "-CreateImage"}, run).exitCode == 0;
    }

    // Starts kestrune; diskArgs, when given, start kestrunefd first with
    // them (kestrune then finds the driver service running and uses it).
    bool Start(const std::vector<std::string>& diskArgs, std::string* error) {
        if (!diskArgs.empty()) {
            std::vector<std::string> argv{bin_ + "/kestrunefd"};
            argv.insert(argv.end(), diskArgs.begin(), diskArgs.end());
            process::SpawnOptions disk = Program();
            disk.newSession = true;
            disk_ = process::Spawn(argv, disk);
            if (disk_ <= 0 ||
                !WaitUntil([] { return fs::exists(paths::RuntimeDir() + "/kestrunefd0"); },
                           std::chrono::seconds(20))) {
                *error = "kestrunefd did not start";
                return false;
            }
        }
        pid_ = process::Spawn({bin_ + "/kestrune"}, Program());
        // Served once opening the phone's folders through the drive lists
        // them (a folder is listed when it is opened).
        const std::string mount = paths::MountPoint(kLetter);
        const bool served = pid_ > 0 && WaitUntil(
                                            [&] {
                                                Run({"/bin/ls", mount + "/" + kPhone, Drive("")});
                                                return fs::exists(Local("Many"));
                                            },
                                            std::chrono::seconds(120));
        if (!served) {
            *error = "kestrune does not serve its drive (see " + root_ + "/kestrune.out)";
        }
        return served;
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!process::WaitFor(pid_, std::chrono::seconds(60))) {
                process::End(pid_, std::chrono::seconds(1));
            }
            pid_ = -1;
        }
        // The virtual disk first: it removes the drive and writes the
        // image back.
        services::testing::EndService("kestrunefd");
        services::testing::EndService("kestrunefsd");
        if (disk_ > 0) {
            process::WaitFor(disk_, std::chrono::seconds(10));
            disk_ = -1;
        }
    }

    pid_t Pid() const { return pid_; }
    // A phone folder through the drive (the user's view) and on the
    // attached volume (the engine's view).
    static std::string Drive(const std::string& folder) {
        return paths::MountPoint(kLetter) + "/" + kPhone + "/Phone memory/" + folder;
    }
    static std::string Local(const std::string& folder) {
        return paths::BackingDir(0) + "/" + kPhone + "/Phone memory/" + folder;
    }

private:
    std::string bin_, root_;
    pid_t pid_ = -1;
    pid_t disk_ = -1;
};

// The rows of one pass: the drive served one way against the image that
// way serves alone (at alone).
void MeasurePass(Bench& bench, const ImageDrive& drive, const std::string& phone,
                 const std::string& way, const std::string& alone, const std::string& aloneName,
                 double ratio) {
    const std::string suffix = " (image drive, " + way + ")";
    FloorMount floor;
    Places places;
    places.backing = alone;
    if (floor.Start(bench.Bin(), alone, bench.Folder("image-floor-" + way))) {
        places.floor = floor.Mount();
    }
    places.drive = ImageDrive::Drive("");
    // The 10,000 files on the drive (brought by its first open) and in the
    // baseline.
    Run({"/bin/ls", ImageDrive::Drive("Many")});
    WaitUntil([] { return CountArrived(ImageDrive::Local("Many")) == 10000; },
              std::chrono::minutes(10));
    if (!fs::exists(alone + "/Many")) {
        Run({"/bin/cp", "-r", phone + "/Many", alone + "/Many"});
    }
    auto add = [&](std::vector<Figure> figures) {
        for (Figure& f : figures) {
            f.baselineName = aloneName;
        }
        bench.Add(figures);
    };
    const auto quiet = [&](Place, const std::string&, int) {
        WaitQuiet(drive.Pid());
        return true;
    };

    Work ls;
    ls.what = "ls -l of 10,000 files" + suffix;
    ls.prepare = quiet;
    ls.work = [](Place, const std::string& dir, int) {
        return Run({"/bin/ls", "-l", dir + "/Many"});
    };
    ls.repeatable = true;
    ls.target.ratio = ratio;
    Work find = ls;
    find.what = "find -printf of 10,000 files" + suffix;
    find.work = [](Place, const std::string& dir, int) {
        return Shell("find '" + dir + "/Many' -printf '%s %p\\n' >/dev/null");
    };
    if (CountArrived(ImageDrive::Local("Many")) != 10000) {
        Figure f;
        f.what = ls.what;
        f.note = "the phone's 10,000 files did not reach the drive";
        bench.Add(f);
    } else {
        add(Measure(ls, places, bench.Runs()));
        add(Measure(find, places, bench.Runs()));
    }

    // First opens: a folder the drive has never listed, until every file
    // arrived, against cp -r of the phone's folder.
    auto firstOpen = [&](const std::string& stem, int count, const std::string& what) {
        Work w;
        w.what = what + suffix;
        // Each place reads the phone's files from the page cache, as the
        // first place would not otherwise.
        w.prepare = [pid = drive.Pid(), phone, way, stem](Place, const std::string&, int run) {
            WaitQuiet(pid);
            const std::string name = stem + "-" + way + "-" + std::to_string(run);
            return Shell("find '" + phone + "/" + name + "' -type f -exec cat {} + >/dev/null");
        };
        w.work = [=](Place p, const std::string& dir, int run) {
            const std::string name = stem + "-" + way + "-" + std::to_string(run);
            if (p != Place::Drive) {
                // The floor writes to the baseline's file system too.
                const std::string copy = name + (p == Place::Floor ? "-floor" : "");
                return Run({"/bin/cp", "-r", phone + "/" + name, dir + "/" + copy});
            }
            Run({"/bin/ls", dir + "/" + name});
            return WaitUntil(
                [&] { return CountArrived(ImageDrive::Local(name)) == std::size_t(count); },
                std::chrono::minutes(10));
        };
        w.modes = {Mode::Expired};
        w.target.ratio = ratio;
        add(Measure(w, places, std::min(bench.Runs(), 3)));
    };
    firstOpen("First1k", 1000, "first open of 1,000 x 20 KB");
    firstOpen("First10k", 10000, "first open of 10,000 x 100 B");
}

void ImageRows(Bench& bench) {
    const std::string root = bench.Folder("image");
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    auto fail = [&](const std::string& why) {
        Figure f;
        f.what = "the image drive";
        f.note = why;
        bench.Add(f);
    };
    process::SpawnOptions quiet;
    quiet.out = process::Stream::Null();
    quiet.err = process::Stream::Null();
    const std::string bus = root + "/bus.sock";
    const pid_t dbus = process::Spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, quiet);
    std::string error;
    if (dbus <= 0 || !WaitUntil([&] { return fs::exists(bus); }, std::chrono::seconds(10)) ||
        !CreatePhone(bench.Bin(), kSerial, kPhone, "16G", &error)) {
        fail("cannot set the phone and the bus up: " + error);
        if (dbus > 0) {
            process::End(dbus, std::chrono::seconds(10));
        }
        return;
    }
    const std::string phone = conasim::PhoneDir(kSerial) + "/C";
    const int runs = std::min(bench.Runs(), 3);
    MakeFiles(phone + "/Many", 10000, 16);
    for (const char* way : {"kernel", "fuse2fs"}) {
        for (int i = 0; i < runs; ++i) {
            MakeFiles(phone + "/First1k-" + way + "-" + std::to_string(i), 1000, 20 * 1000);
            MakeFiles(phone + "/First10k-" + way + "-" + std::to_string(i), 10000, 100);
        }
    }
    AttachPhone(bench.Bin(), kSerial, &error);

    // The images: the drive's and the two baselines', each as users get it.
    ImageDrive drive(bench.Bin(), root);
    const std::string data = root + "/data";
    fs::create_directories(data);
    BaselineMount kernelAlone, fuse2fsAlone;
    bool made = true;
    for (const char* name : {"kernel-alone.img", "fuse2fs-alone.img", "drive.img"}) {
        made = made && drive.CreateImage(data + "/" + name);
    }
    RegKey settings;
    settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile");
    settings.SetString("Drive", std::string(1, kLetter));
    settings.SetDWORD("MountWhenStartup", 1);
    // Folders stay up to date while the rows are timed.
    settings.SetDWORD("RootRefresh", 3600);
    settings.SetDWORD("FolderRefresh", 3600);
    const bool kernel = made && kernelAlone.Start(bench.Bin(), true, data + "/kernel-alone.img",
                                                  root + "/kernel-alone");
    if (!made) {
        fail("kestrune -CreateImage did not make the images");
    } else if (!fuse2fsAlone.Start(bench.Bin(), false, data + "/fuse2fs-alone.img",
                                   root + "/fuse2fs-alone")) {
        fail("fuse2fs does not serve an image here");
    } else {
        if (!kernel) {
            fail("the kernel way: no loop devices for the bench here; its rows are left out");
        } else if (!drive.Start({}, &error)) {
            fail(error);
        } else {
            MeasurePass(bench, drive, phone, "kernel", root + "/kernel-alone", "kernel ext2 alone",
                        2);
        }
        drive.Stop();
        if (!drive.Start({"--attach", "fuse2fs"}, &error)) {
            fail(error);
        } else {
            MeasurePass(bench, drive, phone, "fuse2fs", root + "/fuse2fs-alone", "fuse2fs alone",
                        1.3);
        }
        drive.Stop();
    }
    kernelAlone.Stop();
    fuse2fsAlone.Stop();
    paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, std::string(1, kLetter) + ":", "");
    process::End(dbus, std::chrono::seconds(10));
}

} // namespace

KESTRUNE_BENCH_ROWS(50, "image",
                    "the image drive served by the kernel's ext2 driver and by fuse2fs, against "
                    "the same file system alone",
                    ImageRows);

} // namespace kestrune::bench
