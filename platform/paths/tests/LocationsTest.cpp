/*
 * Tests that work out the program's folders from the environment. KESTRUNE_ROOT puts every folder
 * under one root. Without it, XDG variables and HOME decide, and the machine folder is
 * /etc/kestrune. NameMachineDir overrides only the machine folder. The tests change the process
 * environment, so each unsets KESTRUNE_ROOT before it ends.
 */
#include "platform/paths/Locations.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kestrune::paths;

TEST(Locations, RootRedirectsEveryFolder) {
    setenv("KESTRUNE_ROOT", "/tmp/kr-root", 1);
    EXPECT_EQ(ConfigDir(), "/tmp/kr-root/config");
    EXPECT_EQ(MachineDir(), "/tmp/kr-root/machine");
    EXPECT_EQ(StateDir(), "/tmp/kr-root/state");
    EXPECT_EQ(DataDir(), "/tmp/kr-root/data");
    EXPECT_EQ(RuntimeDir(), "/tmp/kr-root/run");
    EXPECT_EQ(DrivesDir(), "/tmp/kr-root/drives");
    unsetenv("KESTRUNE_ROOT");
}

// With XDG_STATE_HOME unset, the state folder falls back to HOME/.local/state, and the drives
// folder sits directly in HOME as "Kestrune".
TEST(Locations, XdgFoldersWithoutRoot) {
    unsetenv("KESTRUNE_ROOT");
    setenv("HOME", "/home/u", 1);
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    unsetenv("XDG_STATE_HOME");
    setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(ConfigDir(), "/cfg/kestrune");
    EXPECT_EQ(StateDir(), "/home/u/.local/state/kestrune");
    EXPECT_EQ(MachineDir(), "/etc/kestrune");
    EXPECT_EQ(RuntimeDir(), "/run/user/7/kestrune");
    EXPECT_EQ(DrivesDir(), "/home/u/Kestrune");
}

// Three missing levels are created at once, and the mode is checked on the deepest one. A second
// call, with the folder already there and no mode given, still succeeds.
TEST(Locations, EnsureDirCreatesParentsWithMode) {
    char tmpl[] = "/tmp/kr-loc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string d = std::string(tmpl) + "/a/b/c";
    ASSERT_TRUE(EnsureDir(d, 0700));
    struct stat st;
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(EnsureDir(d));
    std::filesystem::remove_all(tmpl);
}

// The named folder takes the place of the root-based machine folder only. Unsetting
// KESTRUNE_MACHINE_DIR undoes the naming, so the name is kept in that variable.
TEST(Locations, ANamedMachineFolderTakesThePlaceOfEveryOther) {
    setenv("KESTRUNE_ROOT", "/tmp/kr-root", 1);
    NameMachineDir("/stage/etc/kestrune");
    EXPECT_TRUE(MachineDirNamed());
    EXPECT_EQ(MachineDir(), "/stage/etc/kestrune");
    EXPECT_EQ(ConfigDir(), "/tmp/kr-root/config");
    unsetenv("KESTRUNE_MACHINE_DIR");
    EXPECT_FALSE(MachineDirNamed());
    EXPECT_EQ(MachineDir(), "/tmp/kr-root/machine");
    unsetenv("KESTRUNE_ROOT");
}
