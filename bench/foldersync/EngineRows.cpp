/*
 * Times the folder-sync engine by itself, with no mount or filter, against plain copies and
 * listings on the same disk. It makes a simulated phone with a big folder and a many-file folder,
 * loads the phone API and brings up the three of its interfaces in order. A driver, a file-system
 * map and the phone file system are wired to one another, and a CFolderSync refreshes folders
 * through them. Two rows come back with medians of runs: a first sync against cp -r, and a re-list
 * against ls -l.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/foldersync/Rows.h"
#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/engine/testing/FakeDeviceDriver.h"
#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/FakeFsdDevice.h"
#include "platform/paths/DosDevices.h"

namespace kestrune::bench {

namespace fs = std::filesystem;

namespace {

using BenchDriver = kestrune::testing::FakeDeviceDriver;
} // namespace

std::vector<Row> EngineRows(const std::string& base, int runs) {
    const std::string root = base + "/engine";
    fs::create_directories(root);
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    const std::string drive = root + "/drive";
    fs::create_directories(drive + "/P");
    paths::DefineDosDevice(0, "X:", drive);
    // A no-op opener, so that no file manager is launched while folders are synced.
    SetFileManagerOpener([](const std::string&, const char*) {});

    std::string error;
    std::vector<Row> rows(2);
    rows[0] = {"first sync, 1,000 files / 100 MB (engine vs cp -r)", -1, -1, "<= 2x", ""};
    rows[1] = {"re-list of 10,000 unchanged files (engine vs ls -l)", -1, -1, "<= 1.5x", ""};
    // On failure the note goes on the first row only; both rows keep -1 as their figures.
    if (!MakeBenchPhone("BENCH", "P", &error)) {
        rows[0].note = "cannot make the phone: " + error;
        return rows;
    }
    const std::string phone = conasim::PhoneDir("BENCH") + "/C";
    // 100*1000*1000/1000 gives 100,000 bytes per file, so 1,000 files make 100 MB.
    MakeFiles(phone + "/Big", 1000, 100 * 1000 * 1000 / 1000);
    MakeFiles(phone + "/Many", 10000, 16);

    ConaApi api;
    if (!api.Load(ConaApi::DefaultModulePath(), &error)) {
        rows[0].note = error;
        return rows;
    }
    api.DMAPI_Initialize(CONA_DMAPI_VERSION, 0);
    api.FSAPI_Initialize(CONA_FSAPI_VERSION, 0);
    api.CFAPI_Initialize(CONA_CFAPI_VERSION, 0);
    {
        BenchDriver driver;
        CFileSystemMap map("{BENCH}", &driver);
        CNokFileSystem phoneFs(&map, "P", 0, "BENCH", &api);
        map.SetFileSystem(&phoneFs);
        phoneFs.SetOffline(FALSE);
        CFolderSync sync(driver);
        // The root and the phone memory folder are listed once, untimed, before the timed
        // refreshes of their subfolders.
        sync.RefreshFolder(&map, "\\", "\\P", FALSE, nullptr);
        sync.RefreshFolder(&map, "\\Phone memory", "\\P\\Phone memory", FALSE, nullptr);

        const std::string local = drive + "/P/Phone memory/Big";
        const std::string copy = drive + "/P/cp-copy";
        std::vector<double> engine, cp;
        std::size_t arrived = 1000;
        for (int i = 0; i < runs; ++i) {
            // The folder stays (with its record), its files go.
            for (const auto& e : fs::directory_iterator(local)) {
                fs::remove_all(e.path());
            }
            fs::remove_all(copy);
            ::sync();
            engine.push_back(Seconds([&] {
                sync.RefreshFolder(&map, "\\Phone memory\\Big", "\\P\\Phone memory\\Big", FALSE,
                                   nullptr);
            }));
            // This keeps the fewest files any run brought, so one short run is enough to set the
            // note.
            arrived = std::min(arrived, CountFiles(local));
            ::sync();
            cp.push_back(Seconds([&] { Run({"/bin/cp", "-r", phone + "/Big", copy}); }));
        }
        rows[0].kestrune = Median(engine);
        rows[0].baseline = Median(cp);
        if (arrived != 1000) {
            rows[0].note = "only " + std::to_string(arrived) + " files arrived";
        }

        // An untimed first listing, so that every timed run re-lists files that are already known
        // and unchanged.
        sync.RefreshFolder(&map, "\\Phone memory\\Many", "\\P\\Phone memory\\Many", FALSE, nullptr);
        std::vector<double> list, ls;
        for (int i = 0; i < runs; ++i) {
            list.push_back(Seconds([&] {
                sync.RefreshFolder(&map, "\\Phone memory\\Many", "\\P\\Phone memory\\Many", FALSE,
                                   nullptr);
            }));
            ls.push_back(Seconds([&] { Run({"/bin/ls", "-l", drive + "/P/Phone memory/Many"}); }));
        }
        rows[1].kestrune = Median(list);
        rows[1].baseline = Median(ls);
    }
    // The interfaces are terminated in the reverse of the order they were initialized.
    api.CFAPI_Terminate(0);
    api.FSAPI_Terminate(0);
    api.DMAPI_Terminate(0);
    paths::DefineDosDevice(paths::DDD_REMOVE_DEFINITION, "X:", "");
    fs::remove_all(root);
    return rows;
}

} // namespace kestrune::bench
