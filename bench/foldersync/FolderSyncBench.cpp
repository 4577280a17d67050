// foldersync-bench [--runs N] [--rows GROUP,...] [--load N] [--bin DIR] [FOLDER]
//
// The drive's speed table: everyday work on the drive (the kestrune program
// serving a simulated phone made by kestrune-phone, through the mount), each
// timed against the same work on the backing folder and through the filter
// with no service (the floor), with caches expired, back to back and, where
// folders are opened, with their listings due; each figure with its target
// and whether it is met (BenchTable.h). The groups of rows:
//   mount    listing of 10,000 files (and its re-list when due), cat of
//            100 MB, 50 small files copied, 20 mkdir;
//   work     cp -a and rm -rf of 400 files, git clone and git status of a
//            2,000-file repository, find over 10,000 files, first open of
//            1,000 files / 100 MB, one write with the phone holding 1,000 and
//            20,000 items;
//   log      cp -a with kestrune's log window open against closed;
//   image    the image drive (kestrune's own image) served by the kernel's
//            ext2 driver and by fuse2fs: ls -l and find of 10,000 files,
//            first open of 1,000 and of 10,000 files, against the same file
//            system alone;
//   startup  start of kestrune until the drive is served;
//   waiting  the search for waiting uploads over a phone's folder of 20,000
//            files (at kestrune's start and a phone's return);
// and any group a file of rows registers. Each figure is the median of N
// runs (default 5). --load N runs N busy processes beside the whole bench
// (a machine under load), ended by their ids at the end. --bin takes the
// programs from another build (a before/after figure). Work goes below
// FOLDER (the temporary folder by default) and is removed afterwards. Exit
// 1 when a row could not be measured.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/foldersync/BenchTable.h"
#include "platform/paths/ProgramPath.h"
#include "platform/process/Spawn.h"

using namespace kestrune::bench;
namespace fs = std::filesystem;

namespace {

int Usage() {
    std::fprintf(stderr, "usage: foldersync-bench [--runs N] [--rows GROUP,...] [--load N] "
                         "[--bin DIR] [FOLDER]\ngroups:");
    for (const RowGroup& g : RowGroups()) {
        std::fprintf(stderr, " %s", g.name.c_str());
    }
    std::fprintf(stderr, "\n");
    return 2;
}

bool Picked(const std::string& which, const std::string& name) {
    if (which.empty()) {
        return true;
    }
    const std::string list = "," + which + ",";
    return list.find("," + name + ",") != std::string::npos;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int load = 0;
    std::string which;
    std::string bin = kestrune::paths::ProgramDir();
    std::string folder = fs::temp_directory_path().string();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--rows" && i + 1 < argc) {
            which = argv[++i];
        } else if (a == "--load" && i + 1 < argc) {
            load = std::clamp(std::atoi(argv[++i]), 0, 256);
        } else if (a == "--bin" && i + 1 < argc) {
            bin = fs::absolute(argv[++i]).string();
        } else if (!a.empty() && a[0] != '-') {
            folder = a;
        } else {
            return Usage();
        }
    }
    for (const std::string& name : [&] {
             std::vector<std::string> names;
             std::string rest = which + ",";
             for (auto c = rest.find(','); c != std::string::npos; c = rest.find(',')) {
                 names.push_back(rest.substr(0, c));
                 rest.erase(0, c + 1);
             }
             return names;
         }()) {
        const auto groups = RowGroups();
        if (!name.empty() && std::none_of(groups.begin(), groups.end(),
                                          [&](const RowGroup& g) { return g.name == name; })) {
            return Usage();
        }
    }
    const std::string base =
        fs::absolute(folder).string() + "/foldersync-bench-" + std::to_string(::getpid());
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
    std::printf("programs: %s%s\n", bin.c_str(),
                load > 0 ? (", " + std::to_string(load) + " busy processes beside").c_str() : "");
    std::vector<Figure> figures;
    {
        BenchDriveOptions drive;
        drive.bin = bin;
        drive.base = base;
        Bench bench(drive, runs);
        for (const RowGroup& g : RowGroups()) {
            if (Picked(which, g.name)) {
                g.fn(bench);
                std::fflush(stdout);
            }
        }
        bench.StopDrive();
        figures = bench.Figures();
    }
    for (const pid_t pid : busy) {
        kestrune::process::End(pid, std::chrono::milliseconds(500));
    }
    PrintFigures(figures, runs);
    std::error_code ec;
    fs::remove_all(base, ec);
    return std::any_of(figures.begin(), figures.end(),
                       [](const Figure& f) { return !f.note.empty(); })
               ? 1
               : 0;
}
