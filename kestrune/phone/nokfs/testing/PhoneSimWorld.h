#pragma once
// A simulated-phone world for the tests of the phone link: a fresh
// KESTRUNE_ROOT, the drive letter X: over a temporary folder, the phone
// simulator (loaded for its test hooks and counters), phones made on disk,
// and a driver link over the in-process control device with a recording
// display. TearDown checks that the simulator holds no handle, record, data
// block or listener any more.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/phone/nokfs/testing/RecordingDisplay.h"
#include "platform/conapi/ConaApi.h"
#include "platform/conapi/ConaFunctions.h"
#include "platform/fsd/FakeFsdDevice.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune {
class CFileSystemMap;
class CNokFileSystem;
} // namespace kestrune

namespace kestrune::testing {

// A driver link that starts nothing of its own.
class SimTestDriver : public CFileDeviceDriver {
public:
    SimTestDriver(IConnectionDisplay* display, char letter, Services services)
        : CFileDeviceDriver(display, letter, std::move(services)) {}
    BOOL OnStart() override { return TRUE; }
};

struct SimDrive {
    std::string name;  // "C:", "E:"
    std::string label; // "Phone memory"
    std::uint64_t capacity = 0;
};

class PhoneSimTest : public ::testing::Test {
protected:
    PhoneSimTest();
    ~PhoneSimTest() override;
    void SetUp() override;
    void TearDown() override;

    // Initialises the three APIs in the test's own module handle (the tests
    // of one phone file system; a driver link does it itself).
    void InitApis();
    // A phone on disk; the default drives are C: "Phone memory" and E:
    // "Memory card".
    void MakePhone(const std::string& serial, const std::string& name = "Sim phone",
                   bool attached = true,
                   std::vector<SimDrive> drives = {{"C:", "Phone memory", 0},
                                                   {"E:", "Memory card", 0}});
    void Attach(const std::string& serial);
    void Detach(const std::string& serial);
    // Sends an updated notification for the phone.
    void Update(const std::string& serial);
    // Waits until every device notification so far has been handled.
    void WaitDelivered();
    // Host folder of a phone's drive ("C", "E").
    std::string PhoneDriveDir(const std::string& serial, const std::string& drive) const;
    void SetFaults(const std::string& serial, const std::string& rules);
    ConaSimCounters Counters();
    void ExpectNothingHeld();

    // A phone file system in a tree of the test's driver link.
    CNokFileSystem& MakeFileSystem(const std::string& serial,
                                   const std::string& name = "Sim phone");
    // The driver link of the test (made on first use).
    CFileDeviceDriver& Driver();
    // Control codes sent to the driver since the last call: "START",
    // "STOP", "ADD \P", "PAUSE".
    std::vector<std::string> TakeControlCodes();
    // Follows the control codes of another device from its first one on.
    void WatchDevice(FakeFsdDevice* device);
    // The folders opened for the user since the last call: "explore X:\P".
    std::vector<std::string> TakeOpened();
    // The POSIX path of a local path below the drive (rel with "/").
    std::string DrivePath(const std::string& rel) const { return drive_ + "/" + rel; }

    paths::testing::TempRoot root_;
    std::string drive_;
    ConaApi api_;
    RecordingDisplay display_;
    FakeFsdDevice* device_ = nullptr; // owned by the driver link
    bool checkCounters_ = true;

    struct OwnedFs;
    std::vector<std::unique_ptr<OwnedFs>> filesystems_;
    std::unique_ptr<SimTestDriver> driver_;

private:
    bool apisInitialised_ = false;
    std::mutex openedMutex_;
    std::vector<std::string> opened_;
    std::size_t controlSeen_ = 0;
};

// Writes a file, and the folders above it, with content and the
// modification time mtime (seconds).
void WriteFileAt(const std::string& path, const std::string& content, std::int64_t mtime);

// The bytes of a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

} // namespace kestrune::testing
