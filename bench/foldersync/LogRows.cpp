// What the log window costs: the same copy on two drives that differ only
// in kestrune's log window (open from the start, as LogWhenStartup has it,
// or closed), interleaved run by run, beside the floor.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/foldersync/BenchSupport.h"
#include "bench/foldersync/BenchTable.h"

namespace kestrune::bench {

namespace {

// A drive whose phone holds only the folders the writing rows use.
std::unique_ptr<BenchDrive> StartWriteDrive(Bench& bench, const std::string& name, bool log,
                                            std::string* error) {
    BenchDriveOptions o;
    o.bin = bench.Bin();
    o.base = bench.Folder(name);
    o.readRows = false;
    o.logWindow = log;
    auto drive = std::make_unique<BenchDrive>(o);
    if (!drive->Start(error)) {
        drive->Stop();
        return nullptr;
    }
    return drive;
}

void LogRows(Bench& bench) {
    Figure failed;
    failed.what = "cp -a of 400 small files, log window open against closed";
    std::string error;
    std::unique_ptr<BenchDrive> closed = StartWriteDrive(bench, "log-closed", false, &error);
    std::unique_ptr<BenchDrive> open =
        closed ? StartWriteDrive(bench, "log-open", true, &error) : nullptr;
    if (!closed || !open) {
        failed.note = error;
        bench.Add(failed);
        return;
    }
    const std::string small = bench.Folder("log-src400");
    MakeSmallTree(small);
    std::filesystem::create_directories(closed->Floor() + "/Work");
    // The backing column holds the drive with its log window closed.
    const Places places{closed->Memory() + "/Work", closed->Floor() + "/Work",
                        open->Memory() + "/Work"};
    const std::string closedPhone = closed->PhoneMemory() + "/Work";
    const std::string openPhone = open->PhoneMemory() + "/Work";
    // kestrune's processor time per copy: from the start of one copy to the
    // start of the next copy on the same drive (which follows after the
    // other places' runs and their pauses, long enough for the window to
    // have shown every line), so that what the window does after the copy
    // counts too.
    std::vector<double> cpu[2];
    double since[2] = {-1, -1};
    auto account = [&](int which, BenchDrive& d) {
        const double now = d.KestruneCpuSeconds();
        if (since[which] >= 0 && now >= 0) {
            cpu[which].push_back(now - since[which]);
        }
        since[which] = now;
    };
    Work cp;
    cp.what = failed.what;
    cp.work = [&](Place p, const std::string& dir, int run) {
        if (p != Place::Floor) {
            account(p == Place::Drive ? 1 : 0, p == Place::Drive ? *open : *closed);
        }
        const std::string name = "cp" + std::to_string(run);
        const std::string phone = p == Place::Drive ? openPhone : closedPhone;
        return Run({"/bin/cp", "-a", small, dir + "/" + name}) &&
               (p == Place::Floor || PhoneHolds(phone + "/" + name, small));
    };
    cp.modes = {Mode::Expired};
    std::vector<Figure> figures = Measure(cp, places, bench.Runs());
    std::this_thread::sleep_for(std::chrono::seconds(11));
    account(0, *closed);
    account(1, *open);
    for (Figure& f : figures) {
        f.baselineName = "closed";
        f.target = {1.1, Against::Backing};
    }
    Figure busy;
    busy.what = "kestrune CPU in that copy, log window open against closed";
    busy.mode = "cpu";
    busy.backing = Median(cpu[0]);
    busy.drive = Median(cpu[1]);
    busy.baselineName = "closed";
    busy.target = {1.1, Against::Backing};
    figures.push_back(busy);
    open->Stop();
    closed->Stop();
    bench.Add(figures);
}

} // namespace

KESTRUNE_BENCH_ROWS(30, "log", "cp -a with kestrune's log window open against closed", LogRows);

} // namespace kestrune::bench
