// The search for what waits to go to the phone, as kestrune makes it when it
// starts and whenever a phone comes back (on a thread of its own, beside the
// request thread): the records of a phone's folder on the drive, and the
// time and size of each file in step, 20,000 files in 200 folders of which
// 10 wait and 10 (in 10 folders) were edited while nothing took the
// drive's operations, read on the file system the bench works on. Expired: after the kernel's
// caches were dropped where that is allowed (else as back to back); back to back: right after the
// same search.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/foldersync/BenchSupport.h"
#include "bench/foldersync/BenchTable.h"
#include "common/syncrecord/SyncRecord.h"
#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokfs/NokWaitingSearch.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr int kWaiting = 10;
constexpr int kEdited = 10;
constexpr std::int64_t kInStepTime = 1'700'000'000;

// A phone's folder on the drive: its memory drive's folder holding the tree,
// every file with the record of a file in step (and the time it says),
// kWaiting of them waiting and kEdited of them (each in a folder of its own)
// edited since.
bool MakePhoneFolder(const std::string& root) {
    SyncRecord inStep;
    inStep.Kind = SyncRecordKind::MobileFile;
    inStep.ModifiedTime = kInStepTime;
    inStep.RemoteModifiedTime = kInStepTime;
    inStep.RemoteSize = 1;
    SyncRecord waiting = inStep;
    MarkUploadWaiting(waiting);
    SyncRecord folder;
    folder.Kind = SyncRecordKind::MobileFolder;
    int n = 0;
    for (int d = 0; d < kFolders; ++d) {
        const std::string dir = root + "/Phone memory/d" + std::to_string(d);
        fs::create_directories(dir);
        if (!WriteSyncRecord(dir, &folder, TRUE, FALSE)) {
            return false;
        }
        for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
            const std::string file = dir + "/f" + std::to_string(f) + ".txt";
            std::ofstream(file) << "x";
            constexpr int kEvery = kFolders * kFilesPerFolder / kWaiting;
            static_assert(kWaiting == kEdited, "the edited files lie between the waiting ones");
            SyncRecord record = n % kEvery == 0 ? waiting : inStep;
            if (!WriteSyncRecord(file, &record, FALSE, FALSE)) {
                return false;
            }
            if (n % kEvery != kEvery / 2) {
                const struct timespec times[2] = {{kInStepTime, 0}, {kInStepTime, 0}};
                if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool DropCaches() {
    ::sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    return drop && (drop << "3\n") && drop.flush();
}

} // namespace

void WaitingRows(Bench& bench) {
    const std::string root = bench.Folder("waiting") + "/P";
    Figure made;
    made.what = "search for waiting uploads and drive changes, 20,000 files";
    made.mode = "expired";
    made.target.seconds = 1.0;
    if (!MakePhoneFolder(root)) {
        made.note = "cannot write records in " + root;
        bench.Add(made);
        return;
    }
    const std::atomic<bool> go{false};
    DriveChangesFound found;
    const auto search = [&] { found = FindDriveChanges(root, {"Phone memory"}, go); };
    for (const bool expired : {true, false}) {
        Figure f = made;
        f.mode = expired ? "expired" : "back to back";
        f.target.seconds = expired ? 1.0 : 0.25;
        std::vector<double> times;
        bool dropped = true;
        for (int i = 0; i < bench.Runs(); ++i) {
            if (expired) {
                dropped = DropCaches() && dropped;
            } else {
                search();
            }
            times.push_back(Seconds(search));
        }
        f.drive = Median(times);
        if (found.waiting.size() != static_cast<std::size_t>(kWaiting) ||
            found.changedFolders.size() != static_cast<std::size_t>(kEdited)) {
            f.note = "found " + std::to_string(found.waiting.size()) + " waiting files and " +
                     std::to_string(found.changedFolders.size()) + " changed folders, not " +
                     std::to_string(kWaiting) + " and " + std::to_string(kEdited);
        } else if (expired && !dropped) {
            f.note = "the kernel's caches could not be dropped (not root): as back to back";
        }
        bench.Add(f);
    }
}

KESTRUNE_BENCH_ROWS(60, "waiting", "the search for waiting uploads", WaitingRows);

} // namespace kestrune::bench
