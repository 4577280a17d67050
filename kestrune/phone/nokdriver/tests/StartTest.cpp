// Start of the phone driver link: the connectivity API, the phones found on
// the drive, the phones connected already; every failure closes what it
// opened.
#include <filesystem>
#include <fstream>

#include "kestrune/core/syncrecord/SyncRecordAccess.h"
#include "kestrune/phone/nokdriver/testing/PhoneDriverFixture.h"
#include "platform/conapi/ConaResultCodes.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

using StartTest = PhoneDriverTest;

// The drive holds two root folders made with serials S1 and S2, a plain folder, a loose file and a
// folder whose record is of the mobile-folder kind. No phone is attached, so only the two root
// folders come back as phones. Each takes its folder's name and is found by its serial.
TEST_F(StartTest, WithoutPhonesTheFoldersOnTheDriveComeBackOffline) {
    MakeRootFolder("Anna", "S1");
    MakeRootFolder("Bert", "S2");
    std::filesystem::create_directories(DrivePath("Plain folder"));
    std::ofstream(DrivePath("loose file.txt")) << "x";
    SyncRecord mobileFolder;
    mobileFolder.Kind = SyncRecordKind::MobileFolder;
    ASSERT_TRUE(CreateFolderWithRecord("X:\\Not a phone", mobileFolder));
    LogCollector log;

    ASSERT_NE(Start(), nullptr);
    ASSERT_NE(Phone("S1"), nullptr);
    ASSERT_NE(Phone("S2"), nullptr);
    EXPECT_EQ(*Phone("S1")->GetName(), "Anna");
    EXPECT_EQ(*Phone("S2")->GetName(), "Bert");
    EXPECT_TRUE(Phone("S1")->IsOffline());
    EXPECT_TRUE(Phone("S2")->IsOffline());
    // Exactly two phones: neither the plain folder, the loose file nor the folder with a
    // mobile-folder record adds one.
    EXPECT_EQ(nok_->GetPhones().size(), 2u);
    EXPECT_EQ(RootFolders(), (std::vector<std::string>{"Anna", "Bert"}));
    // Offline phones are not registered with the driver, and nobody is told.
    for (const std::string& code : TakeControlCodes()) {
        // With a start position of 0, rfind tests for a prefix. No control code may begin with
        // "ADD", the code the connected-phone test below sees as "ADD \Sim phone".
        EXPECT_EQ(code.rfind("ADD", 0), std::string::npos) << code;
    }
    EXPECT_TRUE(display_.Balloons().empty());
    EXPECT_FALSE(log.ContainsText("CONNECT: Connected to"));
    EXPECT_TRUE(log.Contains("STARTUP: DM API initialized"));
    EXPECT_TRUE(log.Contains("STARTUP: FS API initialized"));
    EXPECT_TRUE(log.Contains("STARTUP: CF API initialized"));
}

TEST_F(StartTest, APhoneConnectedAtStartIsServedAtOnce) {
    MakePhone("S1", "Sim phone");
    ASSERT_NE(Start(), nullptr);
    CNokFileSystem* fs = Phone("S1");
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(fs->IsConnected());
    EXPECT_EQ(RootRecord("Sim phone").Kind, SyncRecordKind::RootFolder);
    EXPECT_EQ(RootRecord("Sim phone").GetPhoneSerial(), "S1");
    // The status text of a served phone is " - " followed by its name.
    EXPECT_EQ(display_.LastStatus(), " - Sim phone");
    EXPECT_EQ(TakeOpened(), std::vector<std::string>{"explore X:\\Sim phone"});
    const auto codes = TakeControlCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), "ADD \\Sim phone"), codes.end());
}

// Each case makes one step of the start fail. The three initialisations fail with code 0x80100005,
// which the log line shows as 80100005, and they open a box. A failed device manager open does
// neither.
TEST_F(StartTest, EveryFailedStartClosesWhatItOpened) {
    MakePhone("S1", "Sim phone");
    struct Case {
        const char* rule;
        bool logged; // the initialisation failure's log line and box
    };
    const Case cases[] = {
        {"fail DMAPI_Initialize code=0x80100005\n", true},
        {"fail FSAPI_Initialize code=0x80100005\n", true},
        {"fail CFAPI_Initialize code=0x80100005\n", true},
        {"fail CONAOpenDM\n", false},
    };
    // WaitForOpened waits for a running total of boxes, so this count grows only in the cases that
    // open one.
    std::size_t boxes = 0;
    for (const Case& c : cases) {
        SetFaults("", c.rule);
        LogCollector log;
        EXPECT_EQ(Start(), nullptr) << c.rule;
        EXPECT_EQ(
            log.Contains("STARTUP: Failed to initialize mobile connectivity layer (80100005)!"),
            c.logged)
            << c.rule;
        if (c.logged) {
            ASSERT_TRUE(boxes_->WaitForOpened(++boxes)) << c.rule;
            EXPECT_EQ(boxes_->Boxes().back().text,
                      "Failed to initialize mobile connectivity layer");
        }
        ExpectNothingHeld();
        // Nothing stays initialised: a device manager cannot be opened.
        DMHANDLE dm = 0;
        // After a failed start the API must be uninitialised again, so opening a device manager
        // answers ECONA_NOT_INITIALIZED.
        EXPECT_EQ(api_.CONAOpenDM(&dm), ECONA_NOT_INITIALIZED) << c.rule;
    }
    // The phone was never connected.
    EXPECT_FALSE(std::filesystem::exists(DrivePath("Sim phone")));
}

// A module path that does not exist fails the start as well, with code 80100004 in the same log
// line.
TEST_F(StartTest, AMissingModuleIsAFailedStart) {
    LogCollector log;
    EXPECT_EQ(Start(root_.path() + "/no-such-module.so"), nullptr);
    EXPECT_TRUE(
        log.Contains("STARTUP: Failed to initialize mobile connectivity layer (80100004)!"));
}

// With the device notification registration failing, the start still succeeds and serves S1, which
// was listed at start. S2, attached later, never becomes a phone.
TEST_F(StartTest, WithoutNotificationsThePhonesListedAtStartAreServed) {
    MakePhone("S1", "First");
    MakePhone("S2", "Second", /*attached=*/false);
    SetFaults("", "fail CONARegisterDMNotifyIF\n");
    ASSERT_NE(Start(), nullptr);
    EXPECT_TRUE(Phone("S1")->IsConnected());
    Attach("S2");
    WaitDelivered();
    EXPECT_EQ(Phone("S2"), nullptr);
}

} // namespace
