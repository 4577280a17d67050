// Registration of kestruneprop through the host, its page shown and applied
// by the host, and unregistration.
#include "common/shellext/testing/HostRun.h"
#include "common/shellext/testing/RegistryKeys.h"
#include "common/shellext/testing/ShellTestDrive.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/testing/RegistryDump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace kestrune;
using namespace kestrune::shellext::testing;

namespace {

// The class identifier under which the host registers kestruneprop. The checks below look for it
// as a subkey of CLSID, as a value in the approved list, and under both PropertySheetHandlers
// keys.
constexpr char kClsid[] = "{64662FA8-C548-4C3C-ACFD-A16C018CE5DC}";

// Creates the parent keys that registration writes beneath. Without the approved list, register
// fails with an access-denied code (see AccessDeniedCases), so each test that registers calls this
// first.
void SystemKeys() {
    CreateRegKeys(HKEY_CLASSES_ROOT,
                  {"CLSID", "AppID", "TypeLib", "Interface", "*\\shellex\\PropertySheetHandlers",
                   "AllFileSystemObjects\\shellex\\PropertySheetHandlers"});
    CreateRegKeys(HKEY_LOCAL_MACHINE, {shell::kApprovedKey});
}

// kestruneprop registered, and the folder P\Mail with a record.
void RegisteredWithAMailFolder(ShellTestDrive& drive) {
    SystemKeys();
    ASSERT_EQ(RunHost({"register", Library("kestruneprop")}).exitCode, 0);
    drive.Folder("P\\Mail");
    drive.SetRecord("P\\Mail", MakeRecord(SyncRecordKind::MobileFolder));
}

} // namespace

TEST(PropRegistration, RegisterShowApplyAndUnregister) {
    ShellTestDrive drive;
    SystemKeys();
    // The snapshot is taken after the system keys exist, so the final comparison shows that
    // unregister removes exactly what register added and leaves the system keys alone.
    const std::string before = shell::testing::DumpRegistry();
    const std::string lib = Library("kestruneprop");

    auto r = RunHost({"register", lib});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, shell::kApprovedKey, kClsid), "Kestrune Prop Extension");
    // The handler is listed under both the file-system-object key and the all-files key, so pages
    // can be asked for both folders and files.
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT,
                             std::string("AllFileSystemObjects\\shellex\\PropertySheetHandlers\\") +
                                 kClsid));
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT,
                             std::string("*\\shellex\\PropertySheetHandlers\\") + kClsid));
    // InprocServer32 holds the library path exactly as it was passed to register.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid + "\\InprocServer32"),
              lib);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, "KestruneProp.Prop\\CurVer"), "KestruneProp.Prop.1");
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid + "\\TypeLib"),
              "{9CD4B8B5-9209-4705-858B-67FCA9597AE2}");
    // A second register must leave the whole registry dump unchanged, so a repeated run adds,
    // removes and alters nothing.
    const std::string once = shell::testing::DumpRegistry();
    ASSERT_EQ(RunHost({"register", lib}).exitCode, 0);
    EXPECT_EQ(shell::testing::DumpRegistry(), once) << "registering twice changes nothing";

    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(SyncRecordKind::MobileFile, 0, SyncTarget::Mobile));
    {
        // The probe answerer stands in for the driver. While it lives, props calls find a page;
        // once the block ends and it is destroyed, the same call fails (see below).
        ProbeAnswerer driver;
        r = RunHost({"--no-launch", "props", drive.Local("P\\a.jpg"), "--print"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // Printed output starts with the page title, then each group in brackets, then each item
        // indented as name = shown value.
        EXPECT_NE(r.out.find("Page: Mobile File\n[Synchronization]\n  Activate synchronizing = "
                             "True\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("  Sync Target = Mobile\n"), std::string::npos) << r.out;

        // With no drive service, applying a change still saves the record. The host prints a
        // notify line for the path and the service message, and SyncOff becomes 1.
        r = RunHost({"--no-launch", "props", drive.Local("P\\a.jpg"), "--set",
                     "Activate synchronizing=False", "--apply"});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        EXPECT_NE(r.out.find("notify 0x400 " + drive.Local("P\\a.jpg")), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Cannot access Service Communication Layer"), std::string::npos)
            << "no drive service here: " << r.out;
        EXPECT_EQ(drive.Record("P\\a.jpg")->SyncOff, 1u);

        // An item name the page does not have makes the host exit nonzero.
        r = RunHost({"props", drive.Local("P\\a.jpg"), "--set", "Nope=1"});
        EXPECT_NE(r.exitCode, 0);
    }
    r = RunHost({"props", drive.Local("P\\a.jpg"), "--print"});
    EXPECT_NE(r.exitCode, 0) << "no driver, no page";

    // Unregister returns the registry to the snapshot taken before register, including the
    // approved-list value.
    r = RunHost({"unregister", lib});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(shell::testing::DumpRegistry(), before);
}

TEST(PropRegistration, FolderPageSecretsComeFromStandardInputAndAreNeverPrinted) {
    ShellTestDrive drive;
    // ASSERT_NO_FATAL_FAILURE stops the test here if an assertion inside the helper failed,
    // because a fatal failure in a called function only returns from that function.
    ASSERT_NO_FATAL_FAILURE(RegisteredWithAMailFolder(drive));
    ProbeAnswerer driver;
    // --set-secret takes its value from the host's standard input, given as RunHost's second
    // argument. The printed page must show the item masked and the secret text nowhere.
    auto r = RunHost({"props", drive.Local("P\\Mail"), "--set", "Protocol=POP3", "--set",
                      "POP3 Server=pop.example.org", "--set", "POP3 Server Port=110",
                      "--set-secret", "POP3 Password", "--apply", "--print"},
                     "hunter2-secret");
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("  POP3 Password = ********\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  POP3 Server = pop.example.org\n"), std::string::npos) << r.out;
}

TEST(PropRegistration, AccessDeniedCases) {
    ShellTestDrive drive;
    // No approved list: kestruneprop does not create it.
    auto r = RunHost({"register", Library("kestruneprop")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("0x80070005"), std::string::npos) << r.out;
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid));

    SystemKeys();
    ASSERT_EQ(RunHost({"register", Library("kestruneprop")}).exitCode, 0);
    // One handler subkey is removed by hand. The next unregister then reports the access-denied
    // code, and the class entries remain.
    RegKey handlers;
    ASSERT_EQ(handlers.Open(HKEY_CLASSES_ROOT,
                            "AllFileSystemObjects\\shellex\\PropertySheetHandlers", KEY_WRITE),
              ERROR_SUCCESS);
    ASSERT_EQ(handlers.DeleteSubKey(kClsid), ERROR_SUCCESS);
    r = RunHost({"unregister", Library("kestruneprop")});
    EXPECT_NE(r.out.find("0x80070005"), std::string::npos) << r.out;
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid))
        << "the class entries stay when the handler key is missing";
}

// Through the host as the file manager runs the page: feed accounts the
// mail feed could not use are refused with a message (and the host ends
// with 1), the record is saved.
TEST(PropRegistration, UnusableFeedAccountsAreRefusedWithAMessage) {
    ShellTestDrive drive;
    ASSERT_NO_FATAL_FAILURE(RegisteredWithAMailFolder(drive));
    // A folder whose name contains ':' can exist on the drive, but the page refuses feeds for it.
    drive.Folder("P\\a:b");
    drive.SetRecord("P\\a:b", MakeRecord(SyncRecordKind::MobileFolder));
    ProbeAnswerer driver;
    const std::string before = shell::testing::DumpRegistry();

    // Port -5 is outside 1 to 65535, so the page refuses the account with a message and the host
    // exits with 1. The switch set in the same apply is still stored in the record.
    auto r = RunHost({"--no-launch", "props", drive.Local("P\\Mail"), "--set", "Protocol=POP3",
                      "--set", "POP3 Server=pop.example.org", "--set", "POP3 Server Port=-5",
                      "--set", "Activate synchronizing=False", "--apply"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("a page did not save what was set"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The POP3 Server Port must be a number from 1 to 65535."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(drive.Record("P\\Mail")->SyncOff, 1u);

    r = RunHost({"--no-launch", "props", drive.Local("P\\a:b"), "--set", "Protocol=POP3", "--set",
                 "POP3 Server=pop.example.org", "--set", "POP3 Server Port=110", "--apply"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("A folder whose name contains ':' cannot have a mail or image feed"),
              std::string::npos)
        << r.out;
    // The dump still equals the one taken before both applies, so neither refused account was
    // stored in the registry.
    EXPECT_EQ(shell::testing::DumpRegistry(), before) << "no account stored";
}

// A name both feeds have ("Seek Time") must say which one it means; said so,
// it sets that one only.
TEST(PropRegistration, AnItemBothFeedsHaveIsNamedWithItsGroup) {
    ShellTestDrive drive;
    ASSERT_NO_FATAL_FAILURE(RegisteredWithAMailFolder(drive));
    ProbeAnswerer driver;
    // A bare "Seek Time" is ambiguous because both feed groups have it. The host names both
    // qualified forms and fails.
    auto r = RunHost({"--no-launch", "props", drive.Local("P\\Mail"), "--set", "Protocol=POP3",
                      "--set", "Seek Time=10 min", "--apply"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("more than one item \"Seek Time\": name it as \"GImage Feed/Seek "
                         "Time\" or \"Mail Feed/Seek Time\""),
              std::string::npos)
        << r.out;
    // Qualified with "Mail Feed/", the value is set in that group only.
    r = RunHost({"--no-launch", "props", drive.Local("P\\Mail"), "--set", "Protocol=POP3", "--set",
                 "POP3 Server=pop.example.org", "--set", "POP3 Server Port=110", "--set",
                 "Mail Feed/Seek Time=10 min", "--apply", "--print"});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const auto mail = r.out.find("[Mail Feed]");
    ASSERT_NE(mail, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Seek Time = 10 min\n", mail), std::string::npos) << r.out;
    // The first match in the whole output equals the first match after the [Mail Feed] header, so
    // no earlier group shows the new value.
    EXPECT_EQ(r.out.find("  Seek Time = 10 min\n"), r.out.find("  Seek Time = 10 min\n", mail))
        << "the image feed's interval changed too: " << r.out;
}

// A record the page cannot write (here an item nobody may change) is no
// silent success: the page says so and the host ends with 1.
TEST(PropRegistration, ARecordThatCannotBeWrittenIsSaid) {
    ShellTestDrive drive;
    SystemKeys();
    ASSERT_EQ(RunHost({"register", Library("kestruneprop")}).exitCode, 0);
    drive.File("P\\a.jpg");
    drive.SetRecord("P\\a.jpg", MakeRecord(SyncRecordKind::MobileFile, 0, SyncTarget::Mobile));
    // Posix gives the path on the real file system, which chmod, chattr and setxattr need; Local
    // gives the path the host is passed.
    const std::string file = drive.Posix("P\\a.jpg");
    ::chmod(file.c_str(), 0444);
    ::system(("chattr +i '" + file + "' 2>/dev/null").c_str());
    // Checks whether the file really is unwritable for this user. A failing extended-attribute
    // write means it is; a succeeding one means the read-only mode and immutable flag did not take
    // effect for this user.
    const bool locked = ::setxattr(file.c_str(), "user.kestrune.probe", "1", 1, 0) != 0;
    ProbeAnswerer driver;
    const auto r = RunHost({"--no-launch", "props", drive.Local("P\\a.jpg"), "--set",
                            "Activate synchronizing=False", "--apply"});
    ::system(("chattr -i '" + file + "' 2>/dev/null").c_str());
    if (!locked)
        GTEST_SKIP() << "this user can change any file here";
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("Cannot write Meta Data, changes were not saved."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("a page did not save what was set"), std::string::npos) << r.out;
    // The failed write leaves the stored switch at its earlier value of 0.
    EXPECT_EQ(drive.Record("P\\a.jpg")->SyncOff, 0u);
}
