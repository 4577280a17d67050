// Registration of kestrunemenu through the host, its menu listed and a
// command invoked by the host, and unregistration.
#include "common/shellext/testing/HostRun.h"
#include "common/shellext/testing/RegistryKeys.h"
#include "common/shellext/testing/ShellTestDrive.h"
#include "platform/registry/RegKey.h"
#include "platform/shell/HandlerRegistry.h"
#include "platform/shell/testing/RegistryDump.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::shellext::testing;

namespace {

constexpr char kClsid[] = "{18308EED-ED89-4562-9157-085C5A992A29}";

} // namespace

// Registers the library through the host, checks each registry value it writes, lists the menu on
// a folder and invokes a command, then unregisters and compares the whole registry with the dump
// taken before.
TEST(MenuRegistration, RegisterListInvokeAndUnregister) {
    ShellTestDrive drive;
    // These parent keys are created before the dump, so the final comparison checks only that
    // unregistration removes what registration added.
    CreateRegKeys(HKEY_CLASSES_ROOT,
                  {"CLSID", "TypeLib", "Interface", "*\\shellex\\ContextMenuHandlers",
                   "Folder\\shellex\\ContextMenuHandlers"});
    CreateRegKeys(HKEY_LOCAL_MACHINE, {shell::kApprovedKey});
    const std::string before = shell::testing::DumpRegistry();
    const std::string lib = Library("kestrunemenu");

    auto r = RunHost({"register", lib});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, shell::kApprovedKey, kClsid),
              "Kestrune Context Menu Extension");
    EXPECT_EQ(
        RegText(HKEY_CLASSES_ROOT, "Folder\\shellex\\ContextMenuHandlers\\Kestrune Context Menu"),
        kClsid);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\DLLRegSvr"), kClsid);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid + "\\InprocServer32"),
              lib);
    // Registration writes no AppID value under its CLSID key; RegText gives "<missing>" for an
    // absent value.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kClsid, "AppID"), "<missing>");

    drive.Folder("P\\My Contacts\\Jane");
    drive.File("P\\My Contacts\\Jane\\_id.txt");
    // The folder gets a sync record of kind MobileFolder, and the menu expected below is the one
    // listed for it.
    drive.SetRecord("P\\My Contacts\\Jane", MakeRecord(SyncRecordKind::MobileFolder));
    const std::string jane = drive.Local("P\\My Contacts\\Jane");
    {
        // The driver stays alive across the three host runs in this block and is destroyed before
        // unregistration.
        ProbeAnswerer driver;
        r = RunHost({"menu", jane});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // The commands are numbered 1 to 5, and the submenu that holds them comes last with 6.
        EXPECT_EQ(r.out, "----\n"
                         "[6] Kestrune VD\n"
                         "  [1] Call...\n"
                         "  [2] Send Message...\n"
                         "  ----\n"
                         "  [3] Synchronize\n"
                         "  [4] Ignore from Synchronization\n"
                         "  [5] Activate Synchronization\n");
        r = RunHost({"menu", jane, "--invoke", "Call..."});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        // Invoking "Call..." is checked only by its effect, the file _call.txt appearing in the
        // folder.
        EXPECT_TRUE(std::filesystem::exists(drive.Posix("P\\My Contacts\\Jane\\_call.txt")));
        r = RunHost({"menu", jane, "--invoke", "Kestrune VD"});
        EXPECT_NE(r.exitCode, 0) << "the submenu is no command";
    }
    r = RunHost({"unregister", lib});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    // Equal dumps show that unregistration removes every key and value that registration wrote and
    // leaves the pre-created keys in place.
    EXPECT_EQ(shell::testing::DumpRegistry(), before);
}

// No keys are created beforehand here, so registration must create the approved list key itself
// before it can write its entry.
TEST(MenuRegistration, CreatesAMissingApprovedList) {
    ShellTestDrive drive;
    ASSERT_EQ(RunHost({"register", Library("kestrunemenu")}).exitCode, 0);
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, shell::kApprovedKey, kClsid),
              "Kestrune Context Menu Extension");
}
