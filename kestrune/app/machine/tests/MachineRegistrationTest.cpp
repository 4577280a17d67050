// The machine's part of an installation and each user's own registration:
// kestrune-machine writes the driver services' entries and the extensions'
// machine-wide part; a user who may not write the machine hive then
// registers the extensions into the user's own hive alone, and unregisters
// them without touching the machine's part; without that part such a user's
// registration fails and says which hive and why.
#include "kestrune/app/machine/MachineRegistration.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/process/Spawn.h"
#include "platform/registry/RegKey.h"
#include "platform/services/ServiceManager.h"
#include "platform/shell/HandlerRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune {
namespace {

std::string BinDir() {
    const char* bin = std::getenv("KESTRUNE_BIN_DIR");
    return bin ? bin : ".";
}

struct ToolRun {
    int exitCode;
    std::string out, err;
};

// Runs a program of the build; readOnlyMachine: as a user who may not
// write the machine hive.
ToolRun RunTool(const std::vector<std::string>& args, bool readOnlyMachine = false) {
    process::RunOptions options;
    options.captureOut = true;
    options.captureErr = true;
    options.spawn.env = {"QT_QPA_PLATFORM=offscreen",
                         std::string("KESTRUNE_HKLM_READONLY=") + (readOnlyMachine ? "1" : "0")};
    options.timeout = std::chrono::seconds(60);
    std::vector<std::string> argv{BinDir() + "/" + args[0]};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    const auto r = process::RunProgram(argv, options);
    return {r.exitCode, r.out, r.err};
}

std::string MachineString(const std::string& key, const std::string& name) {
    RegKey k;
    std::string value = "<missing>";
    if (k.Open(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS)
        k.QueryString(name, value);
    return value;
}

std::string ImagePath(const std::string& service) {
    return MachineString(std::string(services::kServicesKey) + "\\" + service, "ImagePath");
}

constexpr const char* kMenuClsid = "{18308EED-ED89-4562-9157-085C5A992A29}";
constexpr const char* kPropClsid = "{64662FA8-C548-4C3C-ACFD-A16C018CE5DC}";

std::vector<std::string> OverlayNames() {
    std::vector<std::string> names;
    for (const auto& h : shell::OverlayIdentifiers())
        names.push_back(h.name);
    return names;
}

const std::vector<std::string> kOverlays{"ServiceOverlayFolderIcon", "ServiceOverlaySyncLo",
                                         "ServiceOverlaySyncRe"};

class MachineRegistrationTest : public ::testing::Test {
protected:
    int RegisterAll(const char* command, bool readOnlyMachine, std::string* err = nullptr) {
        int failures = 0;
        for (const char* lib : machine::kExtensionLibraries) {
            const ToolRun r =
                RunTool({"kestrune-shell", command, BinDir() + "/" + lib}, readOnlyMachine);
            if (r.exitCode != 0) {
                ++failures;
                if (err)
                    *err += r.err;
            }
        }
        return failures;
    }

    paths::testing::TempRoot root_;
};

TEST_F(MachineRegistrationTest, TheInstallationWritesTheMachineAndEachUserOnlyTheirOwn) {
    const ToolRun installed = RunTool({"kestrune-machine", "install", "/opt/kestrune/bin"});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_EQ(ImagePath("kestrunefsd"), "/opt/kestrune/bin/kestrunefsd");
    EXPECT_EQ(ImagePath("kestrunefd"), "/opt/kestrune/bin/kestrunefd");
    EXPECT_EQ(MachineString(shell::kApprovedKey, kMenuClsid), "Kestrune Context Menu Extension");
    EXPECT_EQ(MachineString(shell::kApprovedKey, kPropClsid), "Kestrune Prop Extension");
    EXPECT_EQ(MachineString(shell::kOverlayIdentifiersKey, "ServiceOverlaySyncRe"),
              "{1514F53F-4E85-4664-B963-20C050D05BE2}");
    EXPECT_EQ(OverlayNames(), kOverlays);
    // Nothing of a user's: the classes are each user's own.
    EXPECT_FALSE(shell::InprocServerPath(*GuidFromString(kMenuClsid)));
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/config/hkcu.db"));

    // Installed again (an update): the entries name the new programs.
    ASSERT_EQ(RunTool({"kestrune-machine", "install", "/usr/bin"}).exitCode, 0);
    EXPECT_EQ(ImagePath("kestrunefsd"), "/usr/bin/kestrunefsd");

    // A user who may not write the machine hive registers all the same...
    const auto machineBefore = std::filesystem::last_write_time(root_.path() + "/machine/hklm.db");
    std::string err;
    EXPECT_EQ(RegisterAll("register", true, &err), 0) << err;
    EXPECT_EQ(shell::InprocServerPath(*GuidFromString(kMenuClsid)), BinDir() + "/kestrunemenu.so");
    EXPECT_EQ(shell::ContextMenuHandlers(true).size(), 1u);
    EXPECT_EQ(shell::PropertySheetHandlers().size(), 1u);
    // ...and unregisters their own part alone.
    EXPECT_EQ(RegisterAll("unregister", true, &err), 0) << err;
    EXPECT_FALSE(shell::InprocServerPath(*GuidFromString(kMenuClsid)));
    EXPECT_EQ(OverlayNames(), kOverlays);
    EXPECT_EQ(MachineString(shell::kApprovedKey, kMenuClsid), "Kestrune Context Menu Extension");
    EXPECT_EQ(std::filesystem::last_write_time(root_.path() + "/machine/hklm.db"), machineBefore);

    // Removing the installation's part.
    const ToolRun removed = RunTool({"kestrune-machine", "remove"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(ImagePath("kestrunefsd"), "<missing>");
    EXPECT_EQ(MachineString(shell::kApprovedKey, kPropClsid), "<missing>");
    EXPECT_TRUE(OverlayNames().empty());
}

TEST_F(MachineRegistrationTest, WithoutTheMachinePartAUsersRegistrationSaysWhy) {
    const std::string hive = root_.path() + "/machine/hklm.db";
    const ToolRun r =
        RunTool({"kestrune-shell", "register", BinDir() + "/kestrunefoldericon.so"}, true);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("DllRegisterServer of " + BinDir() +
                         "/kestrunefoldericon.so failed: 0x80070005 (access denied): the "
                         "machine hive " +
                         hive + " cannot be written by this user"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cmake --install"), std::string::npos) << r.err;

    // Nor can such a user write the machine's part: nothing is written.
    const ToolRun machine = RunTool({"kestrune-machine", "install"}, true);
    EXPECT_EQ(machine.exitCode, machine::kMachineNotWritable);
    EXPECT_NE(machine.err.find("the machine hive " + hive + " cannot be written by this user"),
              std::string::npos)
        << machine.err;
    EXPECT_FALSE(std::filesystem::exists(hive));

    // Where the user may write it (a set-up of their own), registering
    // writes it as before.
    std::string err;
    EXPECT_EQ(RegisterAll("register", false, &err), 0) << err;
    EXPECT_EQ(OverlayNames(), kOverlays);
}

// A staging folder (a package being built) gets the hive in the folder
// named; the machine's own is untouched.
TEST_F(MachineRegistrationTest, AStagingFolderGetsTheHive) {
    const std::string staging = root_.MakeDir("stage") + "/etc/kestrune";
    const ToolRun r = RunTool({"kestrune-machine", "install", "--hive-dir", staging, "/usr/bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(staging + "/hklm.db"));
    EXPECT_FALSE(std::filesystem::exists(root_.path() + "/machine/hklm.db"));
    EXPECT_EQ(RunTool({"kestrune-machine", "install", "--hive-dir", "relative"}).exitCode, 2);
    EXPECT_EQ(RunTool({"kestrune-machine", "bogus"}).exitCode, 2);
}

} // namespace
} // namespace kestrune
