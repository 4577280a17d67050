// foldersync-bench [--runs N] [--rows engine,mount,startup] [FOLDER]: every
// row of the drive's speed table, each against its baseline in the same
// run, with the ratios:
//   ls -l of an up-to-date 10,000-file folder through the mount (kestrune
//     serving) against the same folder on the backing file system;
//   cat of a 100 MB file through the mount against the backing;
//   50 small files copied into a phone folder of the drive against the
//     same copy into the backing folder;
//   first sync of a phone folder of 1,000 files / 100 MB against cp -r;
//   re-list of 10,000 unchanged files against ls -l;
//   start of kestrune until the drive is served.
// Each row is the median of N paired runs (default 5). Work goes below
// FOLDER (the temporary folder by default) and is removed afterwards.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/foldersync/Rows.h"

using namespace kestrune::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int runs = 5;
    std::string which = "engine,mount,startup";
    std::string folder = fs::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rows" && i + 1 < argc) {
            which = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            folder = a;
        } else {
            std::fprintf(stderr, "usage: foldersync-bench [--runs N] [--rows engine,mount,startup] "
                                 "[FOLDER]\n");
            return 2;
        }
    }
    const std::string base = folder + "/foldersync-bench-" + std::to_string(::getpid());
    fs::create_directories(base);
    std::vector<Row> rows;
    auto add = [&](std::vector<Row> more) { rows.insert(rows.end(), more.begin(), more.end()); };
    if (which.find("mount") != std::string::npos) {
        add(MountRows(base, runs));
    }
    if (which.find("engine") != std::string::npos) {
        add(EngineRows(base, runs));
    }
    if (which.find("startup") != std::string::npos) {
        add(StartupRows(base, std::min(runs, 3)));
    }
    PrintRows(rows, runs);
    fs::remove_all(base);
    for (const Row& r : rows) {
        if (!r.note.empty()) {
            return 1;
        }
    }
    return 0;
}
