// foldersync-bench [--runs N] [--rows engine,mount,startup] [--load N] [FOLDER]: every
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
// --load N runs N busy processes beside the whole bench (a machine under
// load); they are ended by their ids at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/foldersync/Rows.h"
#include "platform/process/Spawn.h"

using namespace kestrune::bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    int runs = 5;
    int load = 0;
    std::string which = "engine,mount,startup";
    std::string folder = fs::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rows" && i + 1 < argc) {
            which = argv[++i];
        } else if (a == "--load" && i + 1 < argc) {
            load = std::clamp(std::atoi(argv[++i]), 0, 256);
        } else if (!a.empty() && a[0] != '-') {
            folder = a;
        } else {
            std::fprintf(stderr, "usage: foldersync-bench [--runs N] [--rows engine,mount,startup] "
                                 "[--load N] [FOLDER]\n");
            return 2;
        }
    }
    const std::string base = folder + "/foldersync-bench-" + std::to_string(::getpid());
    fs::create_directories(base);
    std::vector<pid_t> busy;
    kestrune::process::SpawnOptions quiet;
    quiet.out = kestrune::process::Stream::Null();
    quiet.err = kestrune::process::Stream::Null();
    for (int i = 0; i < load; ++i) {
        // Each spins only while the bench lives, should it end early.
        const pid_t pid = kestrune::process::Spawn(
            {"/bin/sh", "-c",
             "while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null; do :; done"},
            quiet);
        if (pid > 0) {
            busy.push_back(pid);
        }
    }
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
    for (const pid_t pid : busy) {
        kestrune::process::End(pid, std::chrono::milliseconds(500));
    }
    PrintRows(rows, runs);
    if (!busy.empty()) {
        std::printf("(under load: %zu busy processes beside the bench)\n", busy.size());
    }
    fs::remove_all(base);
    for (const Row& r : rows) {
        if (!r.note.empty()) {
            return 1;
        }
    }
    return 0;
}
