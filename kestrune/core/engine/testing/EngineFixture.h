#pragma once
// An engine over the in-process control device, a drive X: over a
// temporary folder, and phones made of a fake file system and its mirror
// tree: the setting of the tests of the request dispatch, the root folders
// and the commands, and of every module built on them.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrune/core/engine/CFileDeviceDriver.h"
#include "kestrune/core/ifilesystem/testing/FakeFileSystem.h"
#include "kestrune/core/mirror/CFileSystemMap.h"
#include "platform/fsd/FakeFsdDevice.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune::testing {

// The engine of the tests: folder refreshes and drive-wide runs are
// recorded (and, when asked, a refresh lists the folder through the phone's
// file system into a new map, as the folder synchronisation does).
class TestDriver : public CFileDeviceDriver {
public:
    TestDriver(char letter, Services services, IConnectionDisplay* display = nullptr);

    BOOL OnStart() override { return TRUE; }
    void RefreshFolder(CFileSystemMap* map, const std::string& path, const std::string& drivePath,
                       BOOL recurse, CProgressDialog* dialog) override;
    void RunDriveSync(const std::string& title) override;

    // "refresh \C: \P\C: 0", "drivesync title", in order.
    std::vector<std::string> Events() const;
    void ClearEvents();
    void ListOnRefresh(bool list) { listOnRefresh_ = list; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    bool listOnRefresh_ = false;
};

struct FakePhone {
    FakePhone(const std::string& name, CFileDeviceDriver* driver);
    CFileSystemMap map;
    FakeFileSystem fs;
};

class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A phone; attached (new folder, registered) unless attach is false.
    FakePhone& AddPhone(const std::string& name, bool attach = true);
    // Replaces the driver link by a new one over the same drive (a restart).
    void Restart();
    bool LocalExists(const std::string& rel) const;
    // The entries of the engine's root-folder table.
    std::size_t RootFolderCount();
    // The driver's control traffic since the last call: "START", "STOP",
    // "ADD \P", "PAUSE".
    std::vector<std::string> TakeControlCodes();
    // The folders opened in the file manager: "open X:\P", "explore X:\P".
    std::vector<std::string> TakeOpened();

    paths::testing::TempRoot root_;
    std::string drive_;
    // The connection display the next Restart gives the engine (not owned).
    IConnectionDisplay* display_ = nullptr;
    FakeFsdDevice* device_ = nullptr; // owned by driver_
    std::unique_ptr<TestDriver> driver_;
    std::vector<std::unique_ptr<FakePhone>> phones_;

private:
    std::size_t controlSeen_ = 0;
    std::mutex openedMutex_;
    std::vector<std::string> opened_;
};

// A driver request carrying path (UTF-8) in its data area.
struct Request {
    FsdRequest record;
    std::string path;

    Request(FsdRequestType type, std::string path, DWORD isDirectory = 0, DWORD openExisting = 0);
    // Served the way the request loop serves it.
    // reply (when given) receives what the answer tells besides its status.
    NTSTATUS Send(CFileDeviceDriver& driver, FsdRequest* reply = nullptr) const;
};

} // namespace kestrune::testing
