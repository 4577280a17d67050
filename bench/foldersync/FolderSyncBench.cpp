// foldersync-bench [FOLDER]: times the engine against the plain tools on the
// same trees, and prints the ratios.
//  1. first sync of a phone folder of 1,000 files, 100 MB in all, into the
//     drive, against "cp -r" of the same tree between the same folders;
//  2. listing an unchanged phone folder of 10,000 files again, against
//     "ls -l" on its copy on the drive.
// The engine runs in this process over the simulated phone, as the request
// thread runs it; the drive is a plain folder (the engine's view of it).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/foldersync/CFolderSync.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/fsd/FakeFsdDevice.h"
#include "platform/paths/DosDevices.h"
#include "platform/process/Spawn.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

class BenchDriver : public CFileDeviceDriver {
public:
    BenchDriver() : CFileDeviceDriver(nullptr, 'X', Make()) {}
    BOOL OnStart() override { return TRUE; }

private:
    static DriverServices Make() {
        DriverServices s;
        s.Device = std::make_unique<FakeFsdDevice>();
        return s;
    }
};

// Runs a tool (no shell, its output discarded); 0 when it succeeded.
int Run(const std::vector<std::string>& argv) {
    process::RunOptions options;
    options.spawn.out = process::Stream::Null();
    options.timeout = std::chrono::minutes(10);
    return process::RunProgram(argv, options).exitCode == 0 ? 0 : 1;
}

double Seconds(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MakeFiles(const std::string& folder, int count, std::size_t size) {
    fs::create_directories(folder);
    const std::string data(size, 'k');
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary) << data;
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string base = argc > 1 ? argv[1] : fs::temp_directory_path().string();
    const std::string root = base + "/foldersync-bench-" + std::to_string(::getpid());
    fs::create_directories(root);
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);
    const std::string drive = root + "/drive";
    fs::create_directories(drive + "/P");
    paths::DefineDosDevice(0, "X:", drive);
    SetFileManagerOpener([](const std::string&, const char*) {});

    conasim::DeviceConfig c;
    c.serial = "BENCH";
    c.friendlyName = "P";
    c.model = "Bench";
    c.drives.push_back({"C:", "Phone memory", 0, "C"});
    std::string error;
    if (!conasim::WriteDevice(c, &error) || !conasim::SetAttached("BENCH", true)) {
        std::fprintf(stderr, "cannot make the phone: %s\n", error.c_str());
        return 1;
    }
    const std::string phone = conasim::PhoneDir("BENCH") + "/C";
    MakeFiles(phone + "/Big", 1000, 100 * 1000 * 1000 / 1000);
    MakeFiles(phone + "/Many", 10000, 16);

    ConaApi api;
    if (!api.Load(ConaApi::DefaultModulePath(), &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    api.DMAPI_Initialize(CONA_DMAPI_VERSION, 0);
    api.FSAPI_Initialize(CONA_FSAPI_VERSION, 0);
    api.CFAPI_Initialize(CONA_CFAPI_VERSION, 0);
    int rc = 0;
    {
        BenchDriver driver;
        CFileSystemMap map("{BENCH}", &driver);
        CNokFileSystem phoneFs(&map, "P", 0, "BENCH", &api);
        map.SetFileSystem(&phoneFs);
        phoneFs.SetOffline(FALSE);
        CFolderSync sync(driver);
        sync.RefreshFolder(&map, "\\", "\\P", FALSE, nullptr);
        sync.RefreshFolder(&map, "\\Phone memory", "\\P\\Phone memory", FALSE, nullptr);

        const double engineCopy = Seconds([&] {
            sync.RefreshFolder(&map, "\\Phone memory\\Big", "\\P\\Phone memory\\Big", FALSE,
                               nullptr);
        });
        const std::string copyTarget = drive + "/P/cp-copy";
        const double cpCopy = Seconds([&] {
            rc |= Run({"/bin/cp", "-r", phone + "/Big", copyTarget});
        });
        std::size_t arrived = 0;
        for (const auto& e : fs::directory_iterator(drive + "/P/Phone memory/Big")) {
            arrived += e.is_regular_file() ? 1 : 0;
        }

        sync.RefreshFolder(&map, "\\Phone memory\\Many", "\\P\\Phone memory\\Many", FALSE, nullptr);
        const double engineList = Seconds([&] {
            sync.RefreshFolder(&map, "\\Phone memory\\Many", "\\P\\Phone memory\\Many", FALSE,
                               nullptr);
        });
        const double lsList = Seconds([&] {
            rc |= Run({"/bin/ls", "-l", drive + "/P/Phone memory/Many"});
        });

        std::printf("first sync, 1000 files / 100 MB: engine %.3f s, cp -r %.3f s, ratio %.2f "
                    "(%zu files arrived)\n",
                    engineCopy, cpCopy, engineCopy / cpCopy, arrived);
        std::printf("re-listing 10000 unchanged files: engine %.3f s, ls -l %.3f s, ratio %.2f\n",
                    engineList, lsList, engineList / lsList);
    }
    api.CFAPI_Terminate(0);
    api.FSAPI_Terminate(0);
    api.DMAPI_Terminate(0);
    fs::remove_all(root);
    return rc == 0 ? 0 : 1;
}
