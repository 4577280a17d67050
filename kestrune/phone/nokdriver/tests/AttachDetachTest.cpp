// Phones coming and going while the driver link runs: folders, the phone
// table, the root-folder table, the driver's registrations and the tray.
#include <atomic>
#include <filesystem>
#include <thread>

#include "kestrune/phone/nokdriver/testing/PhoneDriverFixture.h"
#include "platform/conapi/ConaResultCodes.h"
#include "platform/conapi/sim/PhoneStore.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using AttachDetachTest = PhoneDriverTest;

// A serial seen before is found in the phone table on reattach, so it keeps its file system and
// folder: no "Sim phone(1)", and one table entry.
TEST_F(AttachDetachTest, AttachDetachAndAttachAgainKeepOneFolder) {
    MakePhone("S1", "Sim phone", /*attached=*/false);
    ASSERT_NE(Start(), nullptr);
    // Drains the codes sent during the start, so the next check sees only the attach.
    TakeControlCodes();
    LogCollector log;

    Attach("S1");
    WaitDelivered();
    CNokFileSystem* fs = Phone("S1");
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(fs->IsConnected());
    EXPECT_EQ(RootRecord("Sim phone").GetPhoneSerial(), "S1");
    EXPECT_EQ(RootFolders(), std::vector<std::string>{"Sim phone"});
    // A new phone goes through AddFileSystem with both flags TRUE, which sends the ADD for its
    // folder.
    EXPECT_EQ(TakeControlCodes(), std::vector<std::string>{"ADD \\Sim phone"});
    EXPECT_EQ(display_.LastStatus(), " - Sim phone");
    EXPECT_TRUE(log.Contains("CONNECT: Connected to Sim phone, exploring mobile memory..."));
    EXPECT_TRUE(log.Contains("SYSTEM: Connected to Sim phone"));

    display_.Take();
    Detach("S1");
    WaitDelivered();
    EXPECT_TRUE(fs->IsOffline());
    EXPECT_TRUE(std::filesystem::is_directory(DrivePath("Sim phone")));
    // PhoneDisconnected removed the offline file system from the root-folder table, yet its folder
    // stays on disk for the next connect.
    EXPECT_TRUE(RootFolders().empty());
    // The driver forgets its root folders; none is online to be told again.
    EXPECT_EQ(TakeControlCodes(), (std::vector<std::string>{"STOP", "START"}));
    // With S1 offline, IsAnyPhoneOnline is FALSE, so PhoneDisconnected shows "disconnected" and "
    // - No Phone connected."; DeviceRemoved then calls UpdateConnectionStatus, which finds no
    // online name and writes the empty text.
    const std::vector<std::string> expected = {
        "status ", // the status of the phones still online
        "balloon Disonnected to Sim phone",
        "busy 0",
        "disconnected",
        "status  - No Phone connected.",
        "busy 0",
        "status ", // and again, now final
    };
    EXPECT_EQ(display_.Take(), expected);
    EXPECT_TRUE(log.Contains("SYSTEM: Sim phone disconnected."));

    Attach("S1");
    WaitDelivered();
    // LookUpLocked finds the entry, and because the phone is offline it takes the
    // RegisterRootFolder path instead of MakePhone.
    EXPECT_EQ(Phone("S1"), fs);
    EXPECT_TRUE(fs->IsConnected());
    EXPECT_EQ(RootFolders(), std::vector<std::string>{"Sim phone"});
    EXPECT_EQ(TakeControlCodes(), std::vector<std::string>{"ADD \\Sim phone"});
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Sim phone(1)")));
    EXPECT_EQ(nok_->GetPhones().size(), 1u);
    // The folder was opened for the user at the first connect only.
    EXPECT_EQ(TakeOpened(), std::vector<std::string>{"explore X:\\Sim phone"});
}

// The second phone with the same name gets a numbered folder, and each folder's record keeps its
// serial, so RestorePhoneDrives maps both folders back to their phones after a restart.
TEST_F(AttachDetachTest, TwoPhonesWithOneNameGetAFolderEachAcrossRestarts) {
    MakePhone("S1", "Sim phone");
    MakePhone("S2", "Sim phone");
    ASSERT_NE(Start(), nullptr);
    ASSERT_NE(Phone("S1"), nullptr);
    ASSERT_NE(Phone("S2"), nullptr);
    EXPECT_EQ(*Phone("S1")->GetName(), "Sim phone");
    EXPECT_EQ(*Phone("S2")->GetName(), "Sim phone(1)");
    EXPECT_EQ(RootRecord("Sim phone").GetPhoneSerial(), "S1");
    EXPECT_EQ(RootRecord("Sim phone(1)").GetPhoneSerial(), "S2");
    EXPECT_EQ(RootFolders(), (std::vector<std::string>{"Sim phone", "Sim phone(1)"}));
    EXPECT_EQ(display_.LastStatus(), " - Sim phone, Sim phone(1)");

    // Each phone's tree builds its paths below its own folder.
    EXPECT_NE(Phone("S1")->GetFileSystemMap(), Phone("S2")->GetFileSystemMap());

    Detach("S1");
    Detach("S2");
    WaitDelivered();
    ASSERT_NE(Restart(), nullptr);
    EXPECT_EQ(*Phone("S1")->GetName(), "Sim phone");
    EXPECT_EQ(*Phone("S2")->GetName(), "Sim phone(1)");
    // RestorePhoneDrives adds the folders offline with both flags FALSE, so the restart shows no
    // balloon.
    EXPECT_TRUE(display_.Balloons().empty());

    Attach("S2");
    WaitDelivered();
    EXPECT_TRUE(Phone("S2")->IsConnected());
    EXPECT_TRUE(Phone("S1")->IsOffline());
    EXPECT_EQ(display_.LastStatus(), " - Sim phone(1)");
    // S2 is found by serial in the restored table, so no third folder is made.
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Sim phone(2)")));
}

// UpdateConnectionStatus joins the online names in table order with ", ". While Anna is still
// online, Bert's removal shows " - Disconnected Bert". Once both are gone the text is empty.
TEST_F(AttachDetachTest, StatusNamesThePhonesOnlineInTableOrder) {
    MakePhone("S1", "Anna");
    MakePhone("S2", "Bert");
    ASSERT_NE(Start(), nullptr);
    EXPECT_EQ(display_.LastStatus(), " - Anna, Bert");
    Detach("S2");
    WaitDelivered();
    EXPECT_EQ(display_.LastStatus(), " - Anna");
    EXPECT_NE(std::find(display_.Events().begin(), display_.Events().end(),
                        "status  - Disconnected Bert"),
              display_.Events().end());
    Detach("S1");
    WaitDelivered();
    EXPECT_EQ(display_.LastStatus(), "");
    EXPECT_EQ(display_.Events().back(), "status ");
}

// The serial is already in the table, so the new friendly name is never used: the phone reconnects
// into "Old name".
TEST_F(AttachDetachTest, AKnownPhoneKeepsItsFolderWhenItsNameChanges) {
    MakePhone("S1", "Old name");
    ASSERT_NE(Start(), nullptr);
    Detach("S1");
    WaitDelivered();
    MakePhone("S1", "New name");
    WaitDelivered();
    EXPECT_TRUE(Phone("S1")->IsConnected());
    EXPECT_EQ(*Phone("S1")->GetName(), "Old name");
    EXPECT_FALSE(std::filesystem::exists(DrivePath("New name")));
}

TEST_F(AttachDetachTest, FriendlyNamesAreCleanedIntoOneFolderBelowTheRoot) {
    struct Case {
        const char* serial;
        const char* friendlyName;
        const char* folder;
    };
    // N3 and N4 show the fallback: when the cleaned friendly name is unusable, the folder is named
    // after the serial.
    const Case cases[] = {
        {"N1", "  Pocket: phone?  ", "Pocket phone"},
        {"N2", "..\\..\\escape", "....escape"},
        {"N3", "..", "N3"},
        {"N4", "???", "N4"},
        {"N5", "a/b", "ab"},
    };
    for (const Case& c : cases) {
        MakePhone(c.serial, c.friendlyName, /*attached=*/false);
    }
    ASSERT_NE(Start(), nullptr);
    for (const Case& c : cases) {
        Attach(c.serial);
        WaitDelivered();
        ASSERT_NE(Phone(c.serial), nullptr) << c.serial;
        EXPECT_EQ(*Phone(c.serial)->GetName(), c.folder) << c.serial;
        EXPECT_EQ(RootRecord(c.folder).GetPhoneSerial(), c.serial) << c.serial;
    }
    // Nothing was made outside the drive.
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/escape"));
}

// A friendly name too long for a folder is cut to fit and served; a phone
// whose folder the driver refuses is logged and shown as not served (never
// entered silently), and its next connection tries again.
TEST_F(AttachDetachTest, OverlongOrRefusedRootFoldersAreNeverSilentlyUnserved) {
    // The 300-character name is served under a folder cut to 255 characters.
    const std::string cut(255, 'n');
    MakePhone("L1", std::string(300, 'n'), /*attached=*/false);
    MakePhone("R1", "Refused", /*attached=*/false);
    ASSERT_NE(Start(), nullptr);
    TakeControlCodes();
    Attach("L1");
    WaitDelivered();
    ASSERT_NE(Phone("L1"), nullptr);
    EXPECT_TRUE(Phone("L1")->IsConnected());
    EXPECT_EQ(*Phone("L1")->GetName(), cut);
    EXPECT_EQ(RootRecord(cut).GetPhoneSerial(), "L1");
    EXPECT_EQ(TakeControlCodes(), std::vector<std::string>{"ADD \\" + cut});

    LogCollector log;
    // The device now refuses control calls, so AddFileSystem fails. DeviceConnected calls
    // DropPhone and returns before SetTableEntry, so no folder or table entry is left behind.
    device_->SetControlResult(FALSE);
    Attach("R1");
    WaitDelivered();
    EXPECT_EQ(Phone("R1"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Refused")));
    EXPECT_EQ(RootFolders(), std::vector<std::string>{cut});
    EXPECT_TRUE(
        log.Contains("ERROR: Phone Refused is not served: the drive refused its folder name"));
    EXPECT_EQ(display_.LastStatus(), " - Refused not served: the drive refused its folder name");

    device_->SetControlResult(TRUE);
    // R1 is still unknown to the table, so this notification runs the new-phone path of
    // DeviceConnected again, and this time it succeeds.
    Update("R1");
    WaitDelivered();
    ASSERT_NE(Phone("R1"), nullptr);
    EXPECT_TRUE(Phone("R1")->IsConnected());
    EXPECT_EQ(RootFolders(), (std::vector<std::string>{"Refused", cut}));
    // Two entries: the refused attempt left nothing in the table.
    EXPECT_EQ(nok_->GetPhones().size(), 2u);
}

TEST_F(AttachDetachTest, ASerialLongerThanTheRecordHoldsIsKnownAfterARestart) {
    // Too long for a root record, so the record on the drive keeps only its leading part.
    const std::string serial = "IMEI-0123456789-0123456789-0123456789"; // 37 characters
    MakePhone(serial, "Long");
    ASSERT_NE(Start(), nullptr);
    ASSERT_NE(Phone(serial), nullptr);
    Detach(serial);
    WaitDelivered();

    ASSERT_NE(Restart(), nullptr);
    // After the restart the single entry is keyed by the part the record kept.
    EXPECT_EQ(nok_->GetPhones().size(), 1u);
    Attach(serial);
    WaitDelivered();
    // On attach, LookUpLocked cuts the full serial the same way, finds the cut entry, rewrites its
    // key to the full serial and calls SetSerial.
    CNokFileSystem* fs = Phone(serial);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->GetSerial(), serial); // the phone's file system opens with it
    EXPECT_TRUE(fs->IsConnected());
    EXPECT_EQ(*fs->GetName(), "Long");
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Long(1)")));
}

// The first CONAOpenFS fails once, yet Phone("S1") is non-null: the file system is in the table
// but offline. Update then takes the known-phone path through RegisterRootFolder.
TEST_F(AttachDetachTest, AFailedConnectIsRetriedAtTheNextNotification) {
    MakePhone("S1", "Sim phone", /*attached=*/false);
    ASSERT_NE(Start(), nullptr);
    SetFaults("S1", "fail CONAOpenFS times=1\n");
    Attach("S1");
    WaitDelivered();
    CNokFileSystem* fs = Phone("S1");
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(fs->IsOffline());
    EXPECT_EQ(display_.Balloons().back(),
              "Failed to connected to Sim phone. Please reconnect your mobile.");

    Update("S1");
    WaitDelivered();
    EXPECT_TRUE(fs->IsConnected());
    EXPECT_EQ(display_.LastStatus(), " - Sim phone");
}

// Status 2 is not a ready status in the low 16 bits, so OnDeviceAdded lists nothing. The phone is
// made only at the next notification.
TEST_F(AttachDetachTest, APhoneNotReadyYetWaitsForTheNextNotification) {
    MakePhone("S1", "Sim phone", /*attached=*/false);
    ASSERT_NE(Start(), nullptr);
    SetFaults("S1", "added-status 2\n");
    Attach("S1");
    WaitDelivered();
    EXPECT_EQ(Phone("S1"), nullptr);
    Update("S1");
    WaitDelivered();
    ASSERT_NE(Phone("S1"), nullptr);
    EXPECT_TRUE(Phone("S1")->IsConnected());
}

// FindPhone returns null for an unknown serial, so only UpdateConnectionStatus runs: one empty
// status and no control code.
TEST_F(AttachDetachTest, AnUnknownPhoneRemovedOnlyRefreshesTheStatus) {
    ASSERT_NE(Start(), nullptr);
    display_.Take();
    TakeControlCodes();
    nok_->DeviceRemoved("NOBODY");
    EXPECT_EQ(display_.Take(), std::vector<std::string>{"status "});
    EXPECT_TRUE(TakeControlCodes().empty());
}

} // namespace

namespace {

// Phones keep coming and going while driver links are made and destroyed:
// no notification may reach a driver link that is gone, and each one gives
// back its device manager and listener.
TEST_F(AttachDetachTest, NotificationsNeverOutliveTheDriverLink) {
    // Attachment flips on another thread while 20 driver links start and stop. After each Stop,
    // the counters show every device-manager handle closed and every listener unregistered by the
    // destructor.
    MakePhone("S1", "Sim phone", /*attached=*/false);
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        bool attached = false;
        while (!stop.load()) {
            attached = !attached;
            // Each flip races with ListAllPhones in Create and with the unregistering in the
            // destructor.
            conasim::SetAttached("S1", attached);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_NE(Start(), nullptr);
        Stop();
        const ConaSimCounters c = Counters();
        EXPECT_EQ(c.dmHandles, 0u) << i;
        EXPECT_EQ(c.dmListeners, 0u) << i;
    }
    // The flag ends the toggler's loop before the join.
    stop = true;
    toggler.join();
}

} // namespace
