// mount-bench [FOLDER] [--bin DIR]: times the drive through its mount with
// kestrune serving, against the same operations on the backing folder (the
// baseline), and prints the ratios (medians of a few runs each):
//  1. ls -l of an up-to-date folder of 10,000 files;
//  2. cat of a 100 MB file;
//  3. 20 mkdir one after the other (the request loop's pace);
//  4. 50 small files copied into a phone folder.
// It starts kestrune-engine (which starts kestrunefsd) for a simulated phone
// whose memory holds those files, lets the first listing copy them to the
// drive, measures, and ends what it started. --bin takes the programs from
// another build (e.g. an older one, for a before/after figure).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/foldersync/BenchSupport.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/paths/ProgramPath.h"
#include "platform/process/Spawn.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

using bench::MakeFiles;
using bench::Median;
using bench::Run;
using bench::Seconds;

constexpr const char* kSerial = "MOUNTBENCH";
constexpr int kRuns = 5;

// One row: the operation on a folder of the mount and on its baseline in
// the backing folder, each run kRuns times, alternately.
struct Row {
    const char* what;
    std::function<bool(const std::string& folder, int run)> op;
    bool besidePhoneFolder = false; // the baseline works outside the phone's folder
};

bool Measure(const Row& row, const std::string& mount, const std::string& backing) {
    std::vector<double> viaMount, viaBacking;
    bool ok = true;
    for (int run = 0; run < kRuns; ++run) {
        viaMount.push_back(Seconds([&] { ok = row.op(mount, run) && ok; }));
        viaBacking.push_back(Seconds([&] { ok = row.op(backing, run) && ok; }));
    }
    const double m = Median(viaMount), b = Median(viaBacking);
    std::printf("%-44s mount %8.3f s  backing %8.3f s  ratio %6.2f%s\n", row.what, m, b, m / b,
                ok ? "" : "  (a run failed)");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::string base = fs::temp_directory_path().string();
    std::string bin = paths::ProgramDir();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bin" && i + 1 < argc) {
            bin = argv[++i];
        } else {
            base = a;
        }
    }
    const std::string root = base + "/mount-bench-" + std::to_string(::getpid());
    const std::string backing = root + "/backing", mount = root + "/mount";
    fs::create_directories(backing + "/P");
    fs::create_directories(mount);
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);

    std::string error;
    if (!bench::MakeBenchPhone(kSerial, "P", &error)) {
        std::fprintf(stderr, "cannot make the phone: %s\n", error.c_str());
        return 1;
    }
    const std::string phone = conasim::PhoneDir(kSerial) + "/C";
    MakeFiles(phone + "/Many", 10000, 16);
    MakeFiles(phone + "/Big", 1, 100 * 1000 * 1000);
    MakeFiles(root + "/small", 50, 4096);

    process::SpawnOptions options;
    options.out = process::Stream::AppendTo(root + "/engine.out");
    options.err = process::Stream::SameAsStdout();
    const pid_t engine =
        process::Spawn({bin + "/kestrune-engine", "--backing", backing, "--mount", mount,
                        "--letter", "X", "--serial", kSerial, "--name", "P"},
                       options);
    if (engine <= 0) {
        std::fprintf(stderr, "cannot start %s/kestrune-engine\n", bin.c_str());
        return 1;
    }
    const std::string viaMount = mount + "/P/Phone memory";
    const std::string viaBacking = backing + "/P/Phone memory";
    // Served once a folder made through the mount shows on the phone; the
    // first listing copies the phone's files to the drive.
    bool served = false;
    for (int i = 0; i < 1000 && !served; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Listing the phone's folder makes its memory's folder; a folder
        // made locally while the engine took no requests yet is made again.
        Run({"/bin/ls", mount + "/P"});
        Run({"/bin/rmdir", viaMount + "/Probe"});
        Run({"/bin/mkdir", viaMount + "/Probe"});
        served = fs::exists(phone + "/Probe");
    }
    served = served && Run({"/bin/rmdir", viaMount + "/Probe"});
    bool ok = served && Run({"/bin/ls", "-lR", viaMount});
    if (!ok) {
        std::fprintf(stderr, "the drive is not served:\n");
        Run({"/bin/cat", root + "/engine.out"});
    } else {
        std::printf("%s\n", bin.c_str());
        const std::vector<Row> rows = {
            {"ls -l of an up-to-date folder of 10000 files",
             [](const std::string& f, int) {
                 return Run({"/bin/ls", "-l", f + "/Many"});
             }},
            {"cat of a 100 MB file",
             [](const std::string& f, int) {
                 return Run({"/bin/cat", f + "/Big/f0.bin"});
             }},
            {"20 mkdir one after the other",
             [](const std::string& f, int run) {
                 bool good = true;
                 for (int i = 0; i < 20; ++i) {
                     good = Run({"/bin/mkdir",
                                 f + "/d" + std::to_string(run) + "-" + std::to_string(i)}) &&
                            good;
                 }
                 return good;
             },
             true},
            {"50 small files copied into a phone folder",
             [&root](const std::string& f, int run) {
                 return Run({"/bin/cp", "-r", root + "/small", f + "/copy" + std::to_string(run)});
             },
             true},
        };
        // What the mount creates goes to the phone's folder; its baseline
        // beside it, where the engine does not look.
        fs::create_directories(backing + "/baseline");
        for (const Row& row : rows) {
            ok = Measure(row, viaMount,
                         row.besidePhoneFolder ? backing + "/baseline" : viaBacking) &&
                 ok;
        }
    }
    process::End(engine, std::chrono::seconds(30));
    std::error_code ec;
    if (std::getenv("MOUNT_BENCH_KEEP") == nullptr) {
        fs::remove_all(root, ec);
    }
    return ok ? 0 : 1;
}
