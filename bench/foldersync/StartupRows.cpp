/*
 * Times the kestrune program from its spawn until the drive it finds lists a new phone's note.
 * Setup makes a private session bus, a simulated phone holding one note, and the drive K: as a
 * mount leaves it: the filter in front of a backing folder, the letter defined and the Drive
 * setting naming K. Up to three runs then each empty the backing folder, start kestrune, poll
 * through the mount and end kestrune. Teardown ends the driver services kestrune left, the filter,
 * the letter and the bus, then records the median.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/foldersync/BenchSupport.h"
#include "bench/foldersync/BenchTable.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/paths/DosDevices.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceFiles.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSerial = "BENCH-START";

// Ends a driver service kestrune started (it is no child of ours) by the
// id its lock names.
void EndService(const std::string& name, pid_t ours) {
    // The filter is skipped here because filter.Stop ends it below.
    auto holder = services::ServiceLockHolder(name);
    if (!holder || *holder <= 0 || *holder == ours) {
        return;
    }
    ::kill(*holder, SIGTERM);
    // The service gets ten seconds to release its lock after SIGTERM before SIGKILL.
    if (!WaitUntil([&] { return !services::ServiceLockHolder(name); }, std::chrono::seconds(10))) {
        ::kill(*holder, SIGKILL);
    }
}

} // namespace

// The program kestrune started until the drive it finds serves the phone's
// folder (no baseline).
void StartupRows(Bench& bench) {
    // At most three starts, so a bench of five runs times three.
    const int runs = std::min(bench.Runs(), 3);
    Figure row;
    row.what = "start of kestrune until the drive is served";
    row.mode = "start";
    row.target.seconds = 0.5;
    const std::string root = bench.Folder("startup");
    fs::create_directories(root);
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    const std::string bus = root + "/bus.sock";
    process::SpawnOptions quiet;
    quiet.out = process::Stream::Null();
    quiet.err = process::Stream::Null();
    // A bus private to this row, with its output discarded. The wait for its socket happens in
    // ready.
    const pid_t dbus = process::Spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}, quiet);
    std::string error;
    // The phone is attached only if it was created. A failure leaves its message in error.
    CreatePhone(bench.Bin(), kSerial, "Test Phone", "16G", &error) &&
        AttachPhone(bench.Bin(), kSerial, &error);
    fs::create_directories(conasim::PhoneDir(kSerial) + "/C/Notes");
    // The poll below waits for this file name.
    std::ofstream(conasim::PhoneDir(kSerial) + "/C/Notes/list.txt") << "milk, bread\n";

    // The drive K: as a mount leaves it: the filter in front of its backing
    // folder, the letter defined, the Drive setting naming it.
    const std::string backing = root + "/backing";
    const std::string mount = paths::MountPoint('K');
    fs::create_directories(backing);
    fs::create_directories(mount);
    fsd::testing::FsdDaemonProcess filter;
    RegKey settings;
    // The first step that fails stops the rest, so the drive is set up only on a live bus and a
    // running filter.
    const bool ready =
        dbus > 0 && WaitUntil([&] { return fs::exists(bus); }, std::chrono::seconds(10)) &&
        filter.Start(backing, mount, root, &error) && paths::DefineDosDevice(0, "K:", backing) &&
        settings.Create(HKEY_CURRENT_USER, "Software\\Kestrune\\mobile") == ERROR_SUCCESS &&
        settings.SetString("Drive", "K") == ERROR_SUCCESS;
    if (!ready) {
        row.note = "cannot set the drive up: " + error;
    }
    const std::string notes = mount + "/Test Phone/Phone memory/Notes";
    std::vector<double> times;
    for (int i = 0; ready && i < runs; ++i) {
        // Every start meets the phone as new: its folder is not on the drive.
        for (const auto& e : fs::directory_iterator(backing)) {
            fs::remove_all(e.path());
        }
        process::SpawnOptions options;
        // The environment is given explicitly: this row's root, an offscreen Qt and the private
        // bus.
        options.env = {"KESTRUNE_ROOT=" + root, "QT_QPA_PLATFORM=offscreen",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus};
        options.out = process::Stream::AppendTo(root + "/kestrune.out");
        options.err = process::Stream::SameAsStdout();
        // The clock starts before the spawn, so starting the process counts.
        const auto start = std::chrono::steady_clock::now();
        const pid_t kestrune = process::Spawn({bench.Bin() + "/kestrune"}, options);
        const bool served =
            kestrune > 0 && WaitUntil(
                                [&] {
                                    // The first ls opens the phone's folders through the mount and
                                    // its result is ignored. Only whether list.txt shows up in
                                    // Notes decides, and the poll gives up after 120 seconds.
                                    return Shell("ls '" + mount + "/Test Phone' '" + mount +
                                                 "/Test Phone/Phone memory' >/dev/null 2>&1; ls '" +
                                                 notes + "' 2>/dev/null | grep -q list.txt");
                                },
                                std::chrono::seconds(120));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (kestrune > 0) {
            ::kill(kestrune, SIGTERM);
            if (!process::WaitFor(kestrune, std::chrono::seconds(60))) {
                process::End(kestrune, std::chrono::seconds(1));
            }
        }
        // A failed start stops the runs. The times of earlier starts still make the median.
        if (!served) {
            row.note = "kestrune did not serve the drive";
            break;
        }
        times.push_back(seconds);
    }
    row.drive = Median(times);
    // kestrune started these services itself, so they are no children of this process and are
    // ended through their locks.
    for (const char* name : {"kestrunefd", "kestrunefsd"}) {
        EndService(name, filter.Pid());
    }
    filter.Stop();
    // The K: definition is removed so nothing outside this row sees the letter.
    paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, "K:", "");
    if (dbus > 0) {
        process::End(dbus, std::chrono::seconds(10));
    }
    fs::remove_all(root);
    bench.Add(row);
}

KESTRUNE_BENCH_ROWS(90, "startup", "start of kestrune until the drive is served", StartupRows);

} // namespace kestrune::bench
