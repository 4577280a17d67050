#pragma once
// The drive bench's table: each row is a piece of work users do, timed in
// the same run in three places, interleaved run by run:
//   backing  the same work on a plain folder of the same file system (the
//            drive's backing folder where the work only reads);
//   floor    the same work through kestrunefsd with no service behind it:
//            what FUSE and the filter cost;
//   drive    the work on the drive, the kestrune program serving.
// Each row is timed in up to three modes:
//   expired       after the kernel's caches (1 s) have run out;
//   back to back  right after the same place was used;
//   due           after the drive's folder listings are due again (the
//                 folder refresh interval, 20 s); backing and floor are
//                 timed as in the expired mode.
// Figures are medians of the runs; each has its target and says whether it
// is met, and of a target against the backing that is missed, whether the
// floor misses it too (then no service behind the filter could meet it).
//
// Rows come in groups, each in a file of its own that registers itself:
//   static void MyRows(Bench& bench) { bench.Add(Measure(work, places, bench.Runs())); }
//   KESTRUNE_BENCH_ROWS(50, "image", "rows on an image drive", MyRows);
// and is listed in bench/foldersync/CMakeLists.txt; --rows picks groups by
// name. A group uses the shared drive (Bench::Drive) or sets up its own.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/foldersync/BenchDrive.h"

namespace kestrune::bench {

enum class Place { Backing, Floor, Drive };
enum class Mode { Expired, BackToBack, Due };

// Where a row works in each place; an empty folder leaves the place out.
struct Places {
    std::string backing, floor, drive;
    const std::string& At(Place p) const;
};

// What a row's target compares the drive's figure with.
enum class Against { Backing, Floor };

struct Target {
    double ratio = 0; // 0: no target
    Against against = Against::Backing;
    double seconds = 0; // instead: the drive's figure at most this long
    std::string Text() const;
};

struct Work {
    std::string what;
    // Done before each timed run, untimed (may be empty). run is unique in
    // the row (across modes): a folder name of its own for each run.
    std::function<bool(Place, const std::string& dir, int run)> prepare;
    // The timed work.
    std::function<bool(Place, const std::string& dir, int run)> work;
    // Read-only work: an untimed run of the same work comes before each
    // timed one, so that every timed run meets the same state.
    bool repeatable = false;
    std::vector<Mode> modes = {Mode::Expired, Mode::BackToBack};
    Target target;
    std::optional<Target> dueTarget; // the due figure's own, when it has one
};

struct Figure {
    std::string what;
    std::string mode;                            // "expired", "back to back", "due", or a row's own
    double backing = -1, floor = -1, drive = -1; // seconds; negative: not measured
    Target target;
    std::string note; // what went wrong, if anything
    // The baseline a custom figure is compared with (backing column).
    std::string baselineName;
};

// Times work in each of its modes, runs times per place.
std::vector<Figure> Measure(const Work& work, const Places& places, int runs);

// Whether a figure meets its target; false when it has none or failed.
bool Met(const Figure& f);

// The table, with a summary of which targets are met.
void PrintFigures(const std::vector<Figure>& figures, int runs);

// What a group of rows gets.
class Bench {
public:
    Bench(BenchDriveOptions driveOptions, int runs);
    ~Bench();

    int Runs() const { return runs_; }
    const std::string& Bin() const { return driveOptions_.bin; }
    // A folder of the bench's own for a group that sets up its own drive.
    std::string Folder(const std::string& name) const;
    // The shared drive, started at its first use; null when it cannot be
    // (the reason is then a figure's note).
    BenchDrive* Drive();
    void StopDrive();

    // Keeps a figure for the table and says on stderr that it is measured
    // (a whole run takes a quarter of an hour).
    void Add(const Figure& f);
    void Add(const std::vector<Figure>& fs) {
        for (const Figure& f : fs) {
            Add(f);
        }
    }
    const std::vector<Figure>& Figures() const { return figures_; }

private:
    BenchDriveOptions driveOptions_;
    int runs_;
    std::unique_ptr<BenchDrive> drive_;
    bool driveTried_ = false;
    std::vector<Figure> figures_;
};

using RowGroupFn = void (*)(Bench&);
struct RowGroup {
    int order = 0;
    std::string name;
    std::string about;
    RowGroupFn fn = nullptr;
};
bool RegisterRowGroup(int order, const char* name, const char* about, RowGroupFn fn);
// In their order.
std::vector<RowGroup> RowGroups();

#define KESTRUNE_BENCH_ROWS(order, name, about, fn)                                                \
    [[maybe_unused]] static const bool fn##Registered =                                            \
        ::kestrune::bench::RegisterRowGroup(order, name, about, fn)

} // namespace kestrune::bench
