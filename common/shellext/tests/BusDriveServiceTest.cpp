// The extensions' connection to the drive service over a private bus: their
// calls reach the served service with their paths; without a server and
// without a registration there is nothing to reach, and the user is told.
#include "common/busapi/FileSystemPxyServiceAdaptor.h"
#include "common/shellext/ServiceConnection.h"
#include "common/shellext/testing/ShellTestDrive.h"
#include "platform/bus/testing/PrivateBus.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrune::shellext {
namespace {

// Serves the drive service interface. Only the state-changing calls are recorded; the queries just
// return S_OK. Calls returns a copy taken under the lock, so the test reads a snapshot while
// served calls append.
class Recording : public IFileSystemPxyService {
public:
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    HRESULT IsPhoneConnected() override { return S_OK; }
    HRESULT HasPhoneDrive() override { return S_OK; }
    HRESULT OpenConnectionManager() override { return S_OK; }
    HRESULT WriteLog(const std::string&) override { return S_OK; }
    HRESULT StartBusyIndicator() override { return S_OK; }
    HRESULT StopBusyIndicator() override { return S_OK; }
    HRESULT ReservedA(LONG, LONG, LONG) override { return S_OK; }
    HRESULT ReservedB(LONG) override { return S_OK; }
    HRESULT IgnoreFolder(const std::string& p) override { return Add("IgnoreFolder " + p); }
    HRESULT IgnoreFile(const std::string& p) override { return Add("IgnoreFile " + p); }
    HRESULT ActivateFolder(const std::string& p) override { return Add("ActivateFolder " + p); }
    HRESULT ActivateFile(const std::string& p) override { return Add("ActivateFile " + p); }
    // The out value 1 lets the test see that the parameter crossed the bus back to the caller.
    HRESULT SynchronizeFolder(const std::string& p, LONG* cancelled) override {
        *cancelled = 1;
        return Add("SynchronizeFolder " + p);
    }
    HRESULT RestartMailSync() override { return Add("RestartMailSync"); }
    HRESULT IsPathOnline(const std::string&, LONG*) override { return S_OK; }
    HRESULT ShowBalloonMessage(const std::string&) override { return S_OK; }
    HRESULT SyncDrive() override { return S_OK; }

private:
    HRESULT Add(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        return S_OK;
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

TEST(BusDriveService, ExtensionCallsReachTheServedDriveService) {
    paths::testing::TempRoot root;
    testing::RecordingServices services;
    bus::testing::PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error();

    // Nothing served and nothing registered: the box, every time.
    ReleaseService();
    // Both attempts fail and each one shows a box, so a failure is not remembered between calls.
    EXPECT_EQ(ConnectService(), nullptr);
    EXPECT_EQ(ConnectService(), nullptr);
    ASSERT_EQ(services.boxes.size(), 2u);
    EXPECT_EQ(services.boxes[0].text, "Cannot access Service Communication Layer");

    Recording drive;
    // The server is registered suspended and only then resumed, before any connection is
    // attempted.
    auto server = busapi::MakeFileSystemPxyServiceServer(drive);
    ASSERT_EQ(server->RegisterSuspended(), S_OK);
    ASSERT_EQ(server->Resume(), S_OK);
    auto service = ConnectService();
    ASSERT_NE(service, nullptr);
    // The second ConnectService hands back the same object as the first, not a new proxy.
    EXPECT_EQ(ConnectService(), service) << "one connection for the library";
    service->IgnoreFolder("K:\\Phone\\Mail");
    service->ActivateFile("K:\\Phone\\Mail\\a.txt");
    LONG cancelled = 0;
    service->SynchronizeFolder("K:\\Phone\\Mail", &cancelled);
    EXPECT_EQ(cancelled, 1);
    service->RestartMailSync();
    // The calls arrive in the order made, with their paths unchanged.
    EXPECT_EQ(drive.Calls(),
              (std::vector<std::string>{"IgnoreFolder K:\\Phone\\Mail",
                                        "ActivateFile K:\\Phone\\Mail\\a.txt",
                                        "SynchronizeFolder K:\\Phone\\Mail", "RestartMailSync"}));
    // The library's cached connection and the test's own pointer count as one attached reference.
    // It drops to 0 only after both are released.
    EXPECT_EQ(server->AttachedReferences(), 1);
    ReleaseService();
    service.reset();
    EXPECT_EQ(server->AttachedReferences(), 0);
    // Connecting successfully showed no further box.
    EXPECT_EQ(services.boxes.size(), 2u);
}

} // namespace
} // namespace kestrune::shellext
