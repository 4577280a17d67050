/*
 * Builds and tears down the simulated-phone world. SetUp maps X: over a fresh drive folder,
 * records the folders opened for the user and loads the simulator module. MakePhone writes phones
 * to disk and attaches them, and each CNokFileSystem is built in an OwnedFs over the driver link,
 * which is made on first use. TearDown releases in reverse: file systems before the driver, the
 * three APIs only if InitApis ran, then the held-nothing check and the unload. Free helpers write
 * files with a set time and read them whole.
 */
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrune/core/mirror/CFileSystemMap.h"
#include "kestrune/core/rootfolders/FileManagerLauncher.h"
#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "platform/conapi/ConaTypes.h"
#include "platform/conapi/sim/PhoneStore.h"
#include "platform/conapi/testing/SimCounters.h"
#include "platform/fsd/FsdControlCodes.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/Locations.h"
#include "platform/win/Utf.h"

namespace kestrune::testing {

// Pairs a file system with its map; the map is keyed "{serial}" and is told of its file system
// only once both exist, since fs is built with the map's address.
struct PhoneSimTest::OwnedFs {
    OwnedFs(const std::string& name, const std::string& serial, CFileDeviceDriver* driver,
            ConaApi* api)
        : map("{" + serial + "}", driver), fs(&map, name, 0, serial, api) {
        map.SetFileSystem(&fs);
    }
    // map is declared before fs, so it is built first and destroyed after fs.
    CFileSystemMap map;
    CNokFileSystem fs;
};

PhoneSimTest::PhoneSimTest() = default;
PhoneSimTest::~PhoneSimTest() = default;

void PhoneSimTest::SetUp() {
    drive_ = root_.MakeDir("drive");
    ASSERT_TRUE(paths::DefineDosDevice(0, "X:", drive_));
    // Guarded by openedMutex_, which TakeOpened also takes; each entry reads "verb local".
    SetFileManagerOpener([this](const std::string& local, const char* verb) {
        std::lock_guard<std::mutex> lock(openedMutex_);
        opened_.push_back(std::string(verb) + " " + local);
    });
    std::string error;
    ASSERT_TRUE(api_.Load(ConaApi::DefaultModulePath(), &error)) << error;
}

void PhoneSimTest::TearDown() {
    // File systems go before the driver link they were made on, and both go before the APIs end
    // and the counters are checked.
    filesystems_.clear();
    driver_.reset();
    // The APIs end in the reverse of the order InitApis started them.
    if (apisInitialised_) {
        api_.CFAPI_Terminate(0);
        api_.FSAPI_Terminate(0);
        api_.DMAPI_Terminate(0);
    }
    // A test can clear checkCounters_ to skip the check that the simulator holds nothing.
    if (checkCounters_) {
        ExpectNothingHeld();
    }
    api_.Unload();
    SetFileManagerOpener({});
}

std::vector<std::string> PhoneSimTest::TakeOpened() {
    std::lock_guard<std::mutex> lock(openedMutex_);
    std::vector<std::string> out;
    // Swapping hands over the list and leaves it empty, so each call returns only the openings
    // since the last.
    out.swap(opened_);
    return out;
}

void PhoneSimTest::InitApis() {
    ASSERT_EQ(api_.DMAPI_Initialize(CONA_DMAPI_VERSION, 0), 0u);
    ASSERT_EQ(api_.FSAPI_Initialize(CONA_FSAPI_VERSION, 0), 0u);
    ASSERT_EQ(api_.CFAPI_Initialize(CONA_CFAPI_VERSION, 0), 0u);
    apisInitialised_ = true;
}

void PhoneSimTest::MakePhone(const std::string& serial, const std::string& name, bool attached,
                             std::vector<SimDrive> drives) {
    conasim::DeviceConfig c;
    c.serial = serial;
    c.friendlyName = name;
    c.model = "Test model";
    for (const SimDrive& d : drives) {
        // Each drive's letter is the first character of its name, "C" for "C:".
        c.drives.push_back({d.name, d.label, d.capacity, d.name.substr(0, 1)});
    }
    std::string error;
    ASSERT_TRUE(conasim::WriteDevice(c, &error)) << error;
    if (attached) {
        Attach(serial);
    }
}

void PhoneSimTest::Attach(const std::string& serial) {
    ASSERT_TRUE(conasim::SetAttached(serial, true));
}

void PhoneSimTest::Detach(const std::string& serial) {
    ASSERT_TRUE(conasim::SetAttached(serial, false));
}

void PhoneSimTest::Update(const std::string& serial) {
    // SimUpdate is a test hook of the loaded simulator module, looked up by name; its result is
    // not checked.
    auto fn = reinterpret_cast<std::uint32_t (*)(const char*)>(api_.Symbol("SimUpdate"));
    ASSERT_NE(fn, nullptr);
    fn(serial.c_str());
}

void PhoneSimTest::WaitDelivered() {
    auto fn = reinterpret_cast<int (*)(std::uint32_t)>(api_.Symbol("SimWaitDelivered"));
    ASSERT_NE(fn, nullptr);
    // The hook is given 10000 and must answer 1, or the test fails.
    ASSERT_EQ(fn(10000), 1);
}

std::string PhoneSimTest::PhoneDriveDir(const std::string& serial, const std::string& drive) const {
    return conasim::PhoneDir(serial) + "/" + drive;
}

void PhoneSimTest::SetFaults(const std::string& serial, const std::string& rules) {
    // An empty serial writes the global faults file, any other serial that phone's own; the file's
    // old content is replaced by rules.
    const std::string path =
        serial.empty() ? conasim::GlobalFaultsPath() : conasim::PhoneFaultsPath(serial);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::trunc);
    out << rules;
    ASSERT_TRUE(out.flush()) << path;
}

ConaSimCounters PhoneSimTest::Counters() {
    return conasim::testing::ReadSimCounters(api_);
}

void PhoneSimTest::ExpectNothingHeld() {
    conasim::testing::ExpectSimHoldsNothing(api_);
}

CFileDeviceDriver& PhoneSimTest::Driver() {
    // Made only once; device_ points into the device the driver link now owns, and the control
    // codes so far are taken and dropped and the display cleared.
    if (!driver_) {
        auto device = std::make_unique<FakeFsdDevice>();
        device_ = device.get();
        CFileDeviceDriver::Services services;
        services.Device = std::move(device);
        driver_ = std::make_unique<SimTestDriver>(&display_, 'X', std::move(services));
        controlSeen_ = 0;
        TakeControlCodes();
        display_.Clear();
    }
    return *driver_;
}

CNokFileSystem& PhoneSimTest::MakeFileSystem(const std::string& serial, const std::string& name) {
    // The file system stays owned by filesystems_ until TearDown, so the returned reference holds
    // until then.
    filesystems_.push_back(std::make_unique<OwnedFs>(name, serial, &Driver(), &api_));
    return filesystems_.back()->fs;
}

void PhoneSimTest::WatchDevice(FakeFsdDevice* device) {
    // Counting starts again from the new device's first control code.
    device_ = device;
    controlSeen_ = 0;
}

std::vector<std::string> PhoneSimTest::TakeControlCodes() {
    // Before any driver link or watched device there are no codes.
    if (device_ == nullptr) {
        return {};
    }
    return device_->TakeControlNames(controlSeen_);
}

void WriteFileAt(const std::string& path, const std::string& content, std::int64_t mtime) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream writes and closes at the end of this statement, before the times are
    // set; a write after them would change the modification time.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    // Access and modification times are both set to mtime seconds with zero nanoseconds; flag 0
    // follows a symbolic link.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace kestrune::testing
