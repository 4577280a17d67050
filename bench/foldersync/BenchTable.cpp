/*
 * Times the registered row groups. Measure runs a Work in each place (backing, floor, drive) for
 * each of its modes, waits per mode so caches expire or listings fall due, and takes medians.
 * PrintFigures prints the table and its verdicts from Met and FloorMisses. Bench collects figures
 * and starts a single shared BenchDrive on the first Drive call. RegisterRowGroup adds to a
 * function-local registry, which RowGroups returns sorted by order.
 */
#include "bench/foldersync/BenchTable.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/foldersync/BenchSupport.h"

namespace kestrune::bench {

namespace {

// Longer than everything the kernel keeps of a mount: 1 s for negative
// lookups and what the watcher cannot vouch for, 10 s for the entries,
// attributes and listings of watched folders. Each place is timed as a user
// meets it after a pause, never from what the last run left cached.
constexpr auto kCachesExpire = std::chrono::seconds(11);
// Longer than the drive's folder refresh interval (20 s).
constexpr auto kListingsDue = std::chrono::seconds(21);

const char* ModeName(Mode m) {
    switch (m) {
    case Mode::Expired:
        return "expired";
    case Mode::BackToBack:
        return "back to back";
    case Mode::Due:
        return "due";
    }
    return "";
}

// As a function-local static, the registry is constructed on first use, so registrations run from
// other files' static initializers find it ready.
std::vector<RowGroup>& Registry() {
    static std::vector<RowGroup> groups;
    return groups;
}

// One timed run of work in place p after the mode's wait; negative when it
// failed.
double TimeOne(const Work& w, Place p, const std::string& dir, Mode mode, int run) {
    // The order is prepare, then one untimed run for repeatable work, then the mode's wait, then
    // the timed run. A failure at any step gives -1.
    if (w.prepare && !w.prepare(p, dir, run)) {
        return -1;
    }
    if (w.repeatable && !w.work(p, dir, run)) {
        return -1;
    }
    if (mode == Mode::Expired) {
        std::this_thread::sleep_for(kCachesExpire);
    } else if (mode == Mode::Due) {
        std::this_thread::sleep_for(kListingsDue);
    }
    bool ok = true;
    const double s = Seconds([&] { ok = w.work(p, dir, run); });
    return ok ? s : -1;
}

} // namespace

// Any place other than Backing and Floor answers the drive's path.
const std::string& Places::At(Place p) const {
    return p == Place::Backing ? backing : p == Place::Floor ? floor : drive;
}

// A seconds target wins over a ratio, and a ratio of 0 or less means no target. For example, ratio
// 1.5 against the floor prints "<= 1.5x floor".
std::string Target::Text() const {
    char buf[64];
    if (seconds > 0) {
        std::snprintf(buf, sizeof buf, "<= %g s", seconds);
        return buf;
    }
    if (ratio <= 0) {
        return "-";
    }
    std::snprintf(buf, sizeof buf, "<= %gx %s", ratio,
                  against == Against::Backing ? "backing" : "floor");
    return buf;
}

// Each run's number is mode*runs+i, so runs stay distinct across modes: with 5 runs, the second
// mode uses 5 to 9. Within a run the places go backing, floor, drive in turn. A place with an
// empty path is skipped, and its median becomes -1.
std::vector<Figure> Measure(const Work& work, const Places& places, int runs) {
    std::vector<Figure> out;
    int mode = 0;
    for (const Mode m : work.modes) {
        Figure f;
        f.what = work.what;
        f.mode = ModeName(m);
        // In Due mode a dueTarget, when given, replaces the usual target.
        f.target = m == Mode::Due && work.dueTarget ? *work.dueTarget : work.target;
        std::vector<double> t[3];
        bool failed = false;
        for (int i = 0; i < runs; ++i) {
            const int run = mode * runs + i;
            for (const Place p : {Place::Backing, Place::Floor, Place::Drive}) {
                if (places.At(p).empty()) {
                    continue;
                }
                // A due listing is the drive's own: the others are timed
                // after their caches expired.
                const Mode wait = m == Mode::Due && p != Place::Drive ? Mode::Expired : m;
                const double s = TimeOne(work, p, places.At(p), wait, run);
                // A failed run is left out of the median but marks the figure with a note, which
                // makes Met false.
                failed = failed || s < 0;
                if (s >= 0) {
                    t[static_cast<int>(p)].push_back(s);
                }
            }
        }
        f.backing = Median(t[0]);
        f.floor = Median(t[1]);
        f.drive = Median(t[2]);
        if (failed) {
            f.note = "a run failed";
        }
        out.push_back(f);
        ++mode;
    }
    return out;
}

// Whether the floor alone misses a target set against the backing: no
// service behind the filter could meet it then.
bool FloorMisses(const Figure& f) {
    // This applies only to a ratio target against the backing with no baseline name. For example,
    // with a 2x target, backing 0.1 s and floor 0.25 s give 2.5x, so the floor misses too.
    return f.target.seconds <= 0 && f.target.ratio > 0 && f.target.against == Against::Backing &&
           f.baselineName.empty() && f.floor >= 0 && f.backing > 0 &&
           f.floor / f.backing > f.target.ratio;
}

// Any note, such as a failed run, counts as not met. For example, drive 0.3 s over floor 0.2 s is
// 1.5x, which meets a 1.5x floor target.
bool Met(const Figure& f) {
    if (f.target.seconds > 0) {
        return f.note.empty() && f.drive >= 0 && f.drive <= f.target.seconds;
    }
    const double base = f.target.against == Against::Backing ? f.backing : f.floor;
    return f.target.ratio > 0 && f.note.empty() && f.drive >= 0 && base > 0 &&
           f.drive / base <= f.target.ratio;
}

void PrintFigures(const std::vector<Figure>& figures, int runs) {
    // Times from 0.1 s up show three decimals, shorter ones five; negative times print "-".
    auto secs = [](double s) {
        char b[32] = "-";
        if (s >= 0) {
            std::snprintf(b, sizeof b, s >= 0.1 ? "%.3f" : "%.5f", s);
        }
        return std::string(b);
    };
    auto ratio = [](double a, double b) {
        char r[32] = "-";
        if (a >= 0 && b > 0) {
            std::snprintf(r, sizeof r, "%.2fx", a / b);
        }
        return std::string(r);
    };
    std::printf("%-62s %-12s %9s %9s %9s %9s %8s  %-16s %s\n", "work (seconds, median of runs)",
                "mode", "backing", "floor", "drive", "drive/bk", "drive/fl", "target", "");
    int targets = 0, met = 0, belowFloor = 0;
    std::vector<std::string> missed;
    for (const Figure& f : figures) {
        const bool has = f.target.ratio > 0 || f.target.seconds > 0;
        const bool ok = Met(f);
        targets += has ? 1 : 0;
        met += ok ? 1 : 0;
        if (has && !ok) {
            missed.push_back(f.what + " (" + f.mode + ")");
        }
        std::string verdict = has ? (ok ? "met" : "NOT met") : "";
        if (has && !ok && FloorMisses(f)) {
            verdict += " (floor too)";
            ++belowFloor;
        }
        if (!f.note.empty()) {
            verdict += (verdict.empty() ? "" : "; ") + f.note;
        }
        std::string target = f.target.Text();
        // A figure with a baseline name shows its ratio against that name; ratio(x, 1) formats x
        // itself, e.g. "<= 2.00x name".
        if (!f.baselineName.empty()) {
            target =
                f.target.ratio > 0 ? "<= " + ratio(f.target.ratio, 1) + " " + f.baselineName : "-";
        }
        std::printf("%-62s %-12s %9s %9s %9s %9s %8s  %-16s %s\n", f.what.c_str(), f.mode.c_str(),
                    secs(f.backing).c_str(), secs(f.floor).c_str(), secs(f.drive).c_str(),
                    ratio(f.drive, f.backing).c_str(), ratio(f.drive, f.floor).c_str(),
                    target.c_str(), verdict.c_str());
    }
    std::printf("(%d runs per figure; drive/bk and drive/fl: the drive's time over the "
                "backing's and the floor's)\n",
                runs);
    std::printf("Targets met: %d of %d\n", met, targets);
    if (belowFloor > 0) {
        std::printf("Missed by the floor too (FUSE and the filter alone, no service): %d\n",
                    belowFloor);
    }
    for (const std::string& m : missed) {
        std::printf("  not met: %s\n", m.c_str());
    }
}

Bench::Bench(BenchDriveOptions driveOptions, int runs)
    : driveOptions_(std::move(driveOptions)), runs_(runs) {}

Bench::~Bench() {
    StopDrive();
}

void Bench::Add(const Figure& f) {
    figures_.push_back(f);
    std::fprintf(stderr, "measured: %s (%s): backing %.4f s, floor %.4f s, drive %.4f s%s%s\n",
                 f.what.c_str(), f.mode.c_str(), f.backing, f.floor, f.drive,
                 f.note.empty() ? "" : "; ", f.note.c_str());
}

std::string Bench::Folder(const std::string& name) const {
    const std::string f = driveOptions_.base + "/" + name;
    std::filesystem::create_directories(f);
    return f;
}

// The start is tried once only. On failure, the error is recorded as a "the drive" figure, and
// every later call returns null without retrying. firstOpens is set to runs_ so there is one First
// folder per run.
BenchDrive* Bench::Drive() {
    if (!driveTried_) {
        driveTried_ = true;
        BenchDriveOptions o = driveOptions_;
        o.base = Folder("shared");
        o.firstOpens = runs_;
        drive_ = std::make_unique<BenchDrive>(o);
        std::string error;
        if (!drive_->Start(&error)) {
            Figure f;
            f.what = "the drive";
            f.note = error;
            Add(f);
            drive_->Stop();
            drive_.reset();
        }
    }
    return drive_.get();
}

void Bench::StopDrive() {
    if (drive_) {
        drive_->Stop();
        drive_.reset();
    }
}

// Returns true, so a registration can serve as the initializer of a namespace-scope variable.
bool RegisterRowGroup(int order, const char* name, const char* about, RowGroupFn fn) {
    Registry().push_back({order, name, about, fn});
    return true;
}

// The copy leaves the registry in registration order, and stable_sort keeps that order among
// groups with equal order values.
std::vector<RowGroup> RowGroups() {
    std::vector<RowGroup> groups = Registry();
    std::stable_sort(groups.begin(), groups.end(),
                     [](const RowGroup& a, const RowGroup& b) { return a.order < b.order; });
    return groups;
}

} // namespace kestrune::bench
