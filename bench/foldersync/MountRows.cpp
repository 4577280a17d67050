/*
 * Times three operations through a real mount and the same operations on the backing folder behind
 * it, with a filter daemon in front of that folder and the kestrune-engine program serving a
 * simulated phone. The refresh settings and KESTRUNE_ROOT are set first, then the phone's files
 * are written straight into the phone's store, the filter starts and the engine is spawned. Only
 * once listing through the mount has brought the phone's folder into the backing folder are the
 * rows timed, each run timing the mount and then the backing folder. A row left at -1 was not
 * measured, and its note says why.
 */
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "bench/foldersync/Rows.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

// The same serial names the simulated phone and is passed to the engine, so both refer to one
// phone.
constexpr const char* kSerial = "BENCHM";

// The engine's folder refresh intervals, long enough that the folders stay
// up to date while the rows are timed.
void KeepFoldersUpToDate() {
    // If the key cannot be created the settings are left as they are, and the rows still run.
    RegKey settings;
    if (settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile") == ERROR_SUCCESS) {
        settings.SetDWORD("RootRefresh", 3600);
        settings.SetDWORD("FolderRefresh", 3600);
    }
}

} // namespace

std::vector<Row> MountRows(const std::string& base, int runs) {
    // Every setup failure is noted on rows[0] only, while all three rows keep their -1 values.
    std::vector<Row> rows(3);
    rows[0] = {"ls -l of 10,000 up-to-date files (mount vs backing)", -1, -1, "<= 2x", ""};
    rows[1] = {"cat of a 100 MB file (mount vs backing)", -1, -1, "<= 1.2x", ""};
    rows[2] = {"50 small files copied into a phone folder (vs backing)", -1, -1, "<= 10x", ""};
    const std::string root = base + "/mount";
    const std::string backing = root + "/backing";
    const std::string mount = root + "/drive";
    fs::create_directories(backing);
    fs::create_directories(mount);
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    KeepFoldersUpToDate();

    std::string error;
    if (!MakeBenchPhone(kSerial, "P", &error)) {
        rows[0].note = "cannot make the phone: " + error;
        return rows;
    }
    // Files written here sit in the phone's own store, so the engine has to bring them to the
    // drive.
    const std::string phone = conasim::PhoneDir(kSerial) + "/C";
    MakeFiles(phone + "/Many", 10000, 16);
    // One 100,000,000-byte file, which the cat row reads as f0.bin.
    MakeFiles(phone + "/Big", 1, 100 * 1000 * 1000);
    // The copy source lies outside both the phone and the mount, so both copies read the same
    // files.
    MakeFiles(root + "/src50", 50, 4096);

    fsd::testing::FsdDaemonProcess filter;
    if (!filter.Start(backing, mount, root, &error)) {
        rows[0].note = error;
        fs::remove_all(root);
        return rows;
    }
    process::SpawnOptions options;
    options.out = process::Stream::AppendTo(root + "/engine.out");
    options.err = process::Stream::SameAsStdout();
    const pid_t engine =
        process::Spawn({fsd::testing::BinDir() + "/kestrune-engine", "--backing", backing,
                        "--mount", mount, "--letter", "X", "--serial", kSerial, "--name", "P"},
                       options);
    const std::string memory = mount + "/P/Phone memory";
    const std::string local = backing + "/P/Phone memory";
    // Served once opening the phone's folder through the mount lists it.
    const bool served = engine > 0 && WaitUntil(
                                          [&] {
                                              Run({"/bin/ls", mount + "/P", memory});
                                              return fs::exists(local + "/Many");
                                          },
                                          std::chrono::seconds(60));
    if (!served) {
        rows[0].note = "kestrune-engine does not serve the drive";
    } else {
        // The first opens bring the phone's files.
        Run({"/bin/ls", memory + "/Many", memory + "/Big"});
        // A wrong count is only noted, and the timings still run.
        if (CountFiles(local + "/Many") != 10000 || CountFiles(local + "/Big") != 1) {
            rows[0].note = "the phone's files did not arrive";
        }
        std::vector<double> k, b;
        // Each run times the mount and then the backing folder, so drift during the bench touches
        // both medians alike.
        for (int i = 0; i < runs; ++i) {
            k.push_back(Seconds([&] { Run({"/bin/ls", "-l", memory + "/Many"}); }));
            b.push_back(Seconds([&] { Run({"/bin/ls", "-l", local + "/Many"}); }));
        }
        rows[0].kestrune = Median(k);
        rows[0].baseline = Median(b);
        k.clear();
        b.clear();
        for (int i = 0; i < runs; ++i) {
            k.push_back(Seconds([&] { Run({"/bin/cat", memory + "/Big/f0.bin"}); }));
            b.push_back(Seconds([&] { Run({"/bin/cat", local + "/Big/f0.bin"}); }));
        }
        rows[1].kestrune = Median(k);
        rows[1].baseline = Median(b);
        k.clear();
        b.clear();
        // This keeps the worst run. With copies that reach 50, 48 and 50 files, arrived ends at 48
        // and the note says only 48.
        std::size_t arrived = 50;
        for (int i = 0; i < runs; ++i) {
            // A fresh name each run keeps cp -r from copying into an earlier copy's folder.
            const std::string name = "Copy" + std::to_string(i);
            k.push_back(Seconds([&] {
                Run({"/bin/cp", "-r", root + "/src50", memory + "/" + name});
            }));
            b.push_back(Seconds([&] {
                Run({"/bin/cp", "-r", root + "/src50", backing + "/" + name});
            }));
            // Counted in the phone's store right after cp returns, so it shows what reached the
            // phone by then.
            arrived = std::min(arrived, CountFiles(phone + "/" + name));
        }
        rows[2].kestrune = Median(k);
        rows[2].baseline = Median(b);
        if (arrived != 50) {
            rows[2].note = "only " + std::to_string(arrived) + " files reached the phone";
        }
    }
    if (engine > 0) {
        process::End(engine, std::chrono::seconds(30));
    }
    filter.Stop();
    fs::remove_all(root);
    return rows;
}

} // namespace kestrune::bench
