// Connecting and disconnecting a phone's file system: the flag, the tray's
// texts and balloons, the busy indication.
#include <filesystem>

#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Fixture whose SetUp loads the connectivity APIs; each test then makes its own phone and file
// system.
class NokStateTest : public PhoneSimTest {
protected:
    void SetUp() override {
        PhoneSimTest::SetUp();
        InitApis();
    }
};

TEST_F(NokStateTest, ANewFileSystemIsOffline) {
    MakePhone("S1");
    CNokFileSystem& fs = MakeFileSystem("S1", "My Phone");
    EXPECT_TRUE(fs.IsOffline());
    EXPECT_FALSE(fs.IsConnected());
    EXPECT_EQ(fs.GetConnectionState(), kConnectionStateDisconnected);
    BOOL upToDate = FALSE;
    // While offline, IsDirectoryUpToDate succeeds and reports the folder as up to date.
    EXPECT_EQ(fs.IsDirectoryUpToDate(nullptr, "\\Memory card", &upToDate), STATUS_SUCCESS);
    EXPECT_TRUE(upToDate);
    EXPECT_STREQ(fs.GetTypeName(), fs.GetClassName());
    EXPECT_STREQ(fs.GetTypeName(), "CNokFileSystem");
    EXPECT_EQ(*fs.GetName(), "My Phone");
    EXPECT_EQ(fs.GetReservedFlagA(), 1u);
    EXPECT_EQ(fs.GetReservedFlagB(), 1u);
    EXPECT_TRUE(fs.IsMobileDevice());
    // Offline, CollectRemoteFile returns TRUE even with a null second argument, and the display
    // receives no event.
    EXPECT_TRUE(fs.CollectRemoteFile("\\Memory card\\a.txt", nullptr));
    EXPECT_TRUE(display_.Events().empty());
}

TEST_F(NokStateTest, ConnectShowsProgressThenTheConnectedPhone) {
    MakePhone("S1");
    CNokFileSystem& fs = MakeFileSystem("S1", "My Phone");
    LogCollector log;
    fs.SetOffline(FALSE);
    EXPECT_TRUE(fs.IsConnected());
    EXPECT_EQ(fs.GetConnectionState(), kConnectionStateConnected);
    // Connecting shows busy, the exploring text, busy off, the connected state, an empty status
    // and a balloon, in exactly this order.
    const std::vector<std::string> expected = {
        "busy 1",  "status \nExploring mobile memory of My Phone ... Please wait.",
        "busy 0",  "connected",
        "status ", "balloon Connected to My Phone",
    };
    EXPECT_EQ(display_.Take(), expected);
    EXPECT_TRUE(log.Contains("SYSTEM: Connected to My Phone"));
    // The first connect opens an explorer on the phone's folder on the drive.
    EXPECT_EQ(TakeOpened(), std::vector<std::string>{"explore X:\\My Phone"});
    EXPECT_EQ(fs.GetDriveMap()->entries.size(), 2u);

    // The phone's folder is opened after the first connect only.
    fs.SetOffline(TRUE);
    // A reconnect after going offline connects again but opens no folder.
    fs.SetOffline(FALSE);
    EXPECT_TRUE(fs.IsConnected());
    EXPECT_TRUE(TakeOpened().empty());
}

TEST_F(NokStateTest, AFailedConnectGoesBackOfflineWithBothBalloons) {
    // A phone that is not attached makes the connect fail.
    MakePhone("S1", "P", /*attached=*/false);
    CNokFileSystem& fs = MakeFileSystem("S1", "My Phone");
    fs.SetOffline(FALSE);
    EXPECT_TRUE(fs.IsOffline());
    // The disconnect balloon comes before the failure balloon, and busy ends off.
    const std::vector<std::string> balloons = {
        "Disonnected to My Phone",
        "Failed to connected to My Phone. Please reconnect your mobile.",
    };
    EXPECT_EQ(display_.Balloons(), balloons);
    EXPECT_FALSE(display_.Busy());
    EXPECT_TRUE(TakeOpened().empty());
}

TEST_F(NokStateTest, GoingOfflineTellsTheTray) {
    MakePhone("S1");
    CNokFileSystem& fs = MakeFileSystem("S1", "My Phone");
    fs.SetOffline(FALSE);
    display_.Take();
    fs.SetOffline(TRUE);
    EXPECT_TRUE(fs.IsOffline());
    // Going offline shows the balloon first, then turns busy off.
    const std::vector<std::string> expected = {"balloon Disonnected to My Phone", "busy 0"};
    EXPECT_EQ(display_.Take(), expected);
}

TEST_F(NokStateTest, ShutdownNoticeLeavesTheFlagAlone) {
    MakePhone("S1");
    CNokFileSystem& fs = MakeFileSystem("S1", "My Phone");
    fs.SetOffline(FALSE);
    display_.Take();
    // NotifyDisconnected changes only the status text and the balloon; IsConnected stays TRUE.
    fs.NotifyDisconnected();
    EXPECT_TRUE(fs.IsConnected());
    const std::vector<std::string> expected = {"status  - No phone connected",
                                               "balloon No phone connected"};
    EXPECT_EQ(display_.Take(), expected);
}

TEST_F(NokStateTest, BusyGoesOnOnlyWhileConnected) {
    MakePhone("S1");
    CNokFileSystem& fs = MakeFileSystem("S1");
    // Before any connect, BeginBusy shows nothing, yet EndBusy still sends "busy 0".
    fs.BeginBusy();
    fs.EndBusy();
    EXPECT_EQ(display_.Take(), std::vector<std::string>{"busy 0"});
    fs.SetConnected(TRUE);
    // Drains what SetConnected showed, so the checks below see only the busy calls.
    display_.Take();
    fs.BeginBusy();
    EXPECT_TRUE(display_.Busy());
    fs.EndBusy();
    EXPECT_FALSE(display_.Busy());
}

TEST_F(NokStateTest, ASecondConnectRebuildsTheMap) {
    MakePhone("S1", "P", true, {{"C:", "Phone memory", 0}});
    CNokFileSystem& fs = MakeFileSystem("S1");
    fs.SetOffline(FALSE);
    EXPECT_EQ(fs.GetLockRoot(), "\\\\C:");
    fs.SetOffline(TRUE);
    // Remaking the phone under the same serial while offline gives it a second drive, E:.
    MakePhone("S1", "P", true, {{"C:", "Phone memory", 0}, {"E:", "Memory card", 0}});
    fs.SetOffline(FALSE);
    // The second connect rebuilds the map, so the lock root moves from C: to E:.
    EXPECT_EQ(fs.GetLockRoot(), "\\\\E:");
    EXPECT_EQ(fs.GetDriveMap()->entries.size(), 2u);
}

} // namespace
