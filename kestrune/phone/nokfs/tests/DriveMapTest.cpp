// The drive map and the lock root built at connect, and the mapping of
// paths inside the phone's file system to phone folders.
#include <filesystem>

#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/testing/PhoneSimWorld.h"
#include "platform/conapi/ConaResultCodes.h"

using namespace kestrune;
using namespace kestrune::testing;

namespace {

// Fixture over the simulated phone world; SetUp loads the connectivity APIs once per test, after
// the base fixture and before any phone or file system is made.
class DriveMapTest : public PhoneSimTest {
protected:
    void SetUp() override {
        PhoneSimTest::SetUp();
        InitApis();
    }
    // A connected file system whose drive map was just built.
    CNokFileSystem& Connected(const std::string& serial) {
        // The file system is marked connected before the map is built, because an offline
        // SetupDriveMap returns FALSE without asking the phone; the EXPECT records a failed build
        // without stopping the calling test.
        CNokFileSystem& fs = MakeFileSystem(serial);
        fs.SetConnected(TRUE);
        EXPECT_TRUE(fs.SetupDriveMap());
        return fs;
    }
};

// Labels are trimmed and lose characters such as ':' and '?' before they become keys: "  Phone
// memory " gives "\Phone memory", and "Memory: card?" gives "\Memory card".
TEST_F(DriveMapTest, DrivesAreMappedByTheirCleanedLabels) {
    MakePhone("S1", "P", true,
              {{"C:", "  Phone memory ", 0}, {"E:", "Memory: card?", 0}, {"F:", "???", 0}});
    CNokFileSystem& fs = Connected("S1");
    const DriveMapPtr map = fs.GetDriveMap();
    const std::map<std::string, std::string> expected = {
        {"\\Phone memory", "\\\\C:"},
        {"\\Memory card", "\\\\E:"},
        // A label that cleans to nothing takes the drive's name, never the
        // key of the phone's top folder.
        {"\\F", "\\\\F:"}};
    // The whole map is compared, so any extra or missing key fails the test.
    EXPECT_EQ(map->entries, expected);
}

// The lock root is \\E: whenever a drive named exactly "E:" exists, whatever its place in the
// list; otherwise it is \\C:, and a drive named "e:" does not count as E.
TEST_F(DriveMapTest, LockRootIsEOnlyForADriveNamedExactlyE) {
    struct Case {
        std::vector<SimDrive> drives;
        const char* lockRoot;
    };
    const Case cases[] = {
        {{{"C:", "Phone memory", 0}, {"E:", "Memory card", 0}}, "\\\\E:"},
        {{{"E:", "Memory card", 0}, {"C:", "Phone memory", 0}}, "\\\\E:"},
        {{{"C:", "Phone memory", 0}}, "\\\\C:"},
        {{{"C:", "Phone memory", 0}, {"e:", "Memory card", 0}}, "\\\\C:"},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A distinct serial per case (L0, L1, ...) gives each case its own phone and file system.
        const std::string serial = "L" + std::to_string(i++);
        MakePhone(serial, "P", true, c.drives);
        CNokFileSystem& fs = Connected(serial);
        EXPECT_EQ(fs.GetLockRoot(), c.lockRoot) << serial;
    }
}

// "Card" and " Card?" both clean to "Card", so the map keeps one key, and the drive listed later
// (E:) holds it.
TEST_F(DriveMapTest, LabelsCleaningToTheSameTextKeepTheDriveListedLast) {
    MakePhone("S1", "P", true, {{"C:", "Card", 0}, {"E:", " Card?", 0}});
    CNokFileSystem& fs = Connected("S1");
    const DriveMapPtr map = fs.GetDriveMap();
    ASSERT_EQ(map->entries.size(), 1u);
    EXPECT_EQ(map->entries.at("\\Card"), "\\\\E:");
}

TEST_F(DriveMapTest, MapToRemotePath) {
    MakePhone("S1");
    CNokFileSystem& fs = Connected("S1");
    struct Case {
        const char* drivePath;
        BOOL result;
        // Each output is pre-filled with "unchanged", so a case shows whether the call wrote to it
        // at all.
        const char* remote; // what the output holds afterwards
    };
    // The root returns TRUE yet writes nothing; a drive key maps to its remote root with any
    // deeper path appended; a differently cased key, an unknown drive, a path without a leading
    // backslash and an empty path all return FALSE and leave the output as it was.
    const Case cases[] = {
        {"\\", TRUE, "unchanged"},
        {"\\Memory card", TRUE, "\\\\E:"},
        {"\\Memory card\\Images", TRUE, "\\\\E:\\Images"},
        {"\\Phone memory\\a\\b", TRUE, "\\\\C:\\a\\b"},
        {"\\memory card\\Images", FALSE, "unchanged"}, // keys are exact
        {"\\Other\\x", FALSE, "unchanged"},
        {"Memory card\\Images", FALSE, "unchanged"},
        {"", FALSE, "unchanged"},
    };
    for (const Case& c : cases) {
        std::string remote = "unchanged";
        EXPECT_EQ(fs.MapToRemotePath(c.drivePath, remote), c.result) << c.drivePath;
        EXPECT_EQ(remote, c.remote) << c.drivePath;
    }
}

// Before any connect there is no map: mapping fails, the output stays untouched and the lock root
// is empty.
TEST_F(DriveMapTest, NothingIsMappedBeforeTheFirstConnect) {
    MakePhone("S1");
    CNokFileSystem& fs = MakeFileSystem("S1");
    std::string remote = "unchanged";
    EXPECT_FALSE(fs.MapToRemotePath("\\Memory card\\Images", remote));
    EXPECT_EQ(remote, "unchanged");
    EXPECT_TRUE(fs.GetLockRoot().empty());
    // Offline, the phone is not asked at all.
    EXPECT_FALSE(fs.SetupDriveMap());
    EXPECT_TRUE(fs.GetDriveMap()->entries.empty());
}

// The lock file goes only into a .kestrune folder that already exists on E:; no such folder is
// created on C:.
TEST_F(DriveMapTest, TheLockFileIsWrittenIntoAnExistingLockFolder) {
    MakePhone("S1");
    std::filesystem::create_directories(PhoneDriveDir("S1", "E") + "/.kestrune");
    Connected("S1");
    EXPECT_TRUE(std::filesystem::exists(PhoneDriveDir("S1", "E") + "/.kestrune/kestrune.lck"));
    // The program makes no lock folder of its own.
    EXPECT_FALSE(std::filesystem::exists(PhoneDriveDir("S1", "C") + "/.kestrune"));
}

// With C: alone, connecting writes no lock under data/.kestrune even though that folder exists;
// the later RefreshLock call writes it there.
TEST_F(DriveMapTest, ATimerRefreshOnAPhoneWithCAloneWritesBelowData) {
    MakePhone("S1", "P", true, {{"C:", "Phone memory", 0}});
    std::filesystem::create_directories(PhoneDriveDir("S1", "C") + "/data/.kestrune");
    CNokFileSystem& fs = Connected("S1");
    EXPECT_FALSE(
        std::filesystem::exists(PhoneDriveDir("S1", "C") + "/data/.kestrune/kestrune.lck"));
    fs.RefreshLock();
    EXPECT_TRUE(std::filesystem::exists(PhoneDriveDir("S1", "C") + "/data/.kestrune/kestrune.lck"));
}

// For each fault, SetupDriveMap fails, the very same map object stays in use, and
// ExpectNothingHeld checks that nothing the attempt opened is still held.
TEST_F(DriveMapTest, FailuresLeaveTheMapInUseAndCloseWhatWasOpened) {
    MakePhone("S1");
    CNokFileSystem& fs = Connected("S1");
    const DriveMapPtr before = fs.GetDriveMap();
    LogCollector log;
    // (A listing that breaks off after the first drive would take the
    // others for gone.)
    const char* rules[] = {
        "fail CONAOpenFS code=0x80200000\n",
        "fail CONAFindBegin\n",
        "list-error-after 1\n",
    };
    for (const char* rule : rules) {
        // Each pass sets one rule alone, replacing the previous one.
        SetFaults("S1", rule);
        EXPECT_FALSE(fs.SetupDriveMap()) << rule;
        EXPECT_EQ(fs.GetDriveMap(), before) << rule;
        ExpectNothingHeld();
    }
    EXPECT_TRUE(log.ContainsText("SetupDriveMap: CONAOpenFS failed"));
    EXPECT_TRUE(log.ContainsText("SetupDriveMap: CONAFindBegin failed!"));
    EXPECT_TRUE(log.ContainsText("ERROR: Connection error:  0x80200000 "));
    EXPECT_TRUE(log.ContainsText("SetupDriveMap: CONAFindNextFolder failed!"));
    // The map kept through all three failures still has the two drives of the first connect.
    EXPECT_EQ(before->entries.size(), 2u);
}

} // namespace
