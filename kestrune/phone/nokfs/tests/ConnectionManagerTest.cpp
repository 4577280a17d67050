// Which program stands in for the vendor's connection manager, and that
// starting it never depends on finding it.
#include <gtest/gtest.h>

#include "kestrune/phone/nokfs/CNokFileSystem.h"
#include "kestrune/phone/nokfs/ConnectionManager.h"
#include "platform/conapi/ConaModulePath.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

using namespace kestrune;

namespace {

// The launcher hook is reset after each test; root_ gives each test its own temporary root.
class ConnectionManagerTest : public ::testing::Test {
protected:
    void TearDown() override { SetConnectionManagerLauncher({}); }
    paths::testing::TempRoot root_;
};

TEST_F(ConnectionManagerTest, TheSimulatorToolListsThePhonesUnlessAProgramIsConfigured) {
    std::vector<std::string> command = ConnectionManagerCommand();
    ASSERT_EQ(command.size(), 2u);
    EXPECT_TRUE(command[0].ends_with("/kestrune-phone")) << command[0];
    EXPECT_EQ(command[1], "list");

    // Once the settings key holds a program path, the command is that path alone, with no
    // arguments.
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kConaSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(kConnectionManagerValue, "/opt/vendor/manager"), ERROR_SUCCESS);
    EXPECT_EQ(ConnectionManagerCommand(), std::vector<std::string>{"/opt/vendor/manager"});
}

TEST_F(ConnectionManagerTest, StartingAlwaysAnswersOne) {
    std::vector<std::vector<std::string>> started;
    // The launcher records each command and reports it not found.
    SetConnectionManagerLauncher([&](const std::vector<std::string>& argv) {
        started.push_back(argv);
        return false; // not found
    });
    // Both the free function and the file system's method answer TRUE although the launcher
    // failed; this file system has no map and no API.
    EXPECT_EQ(StartConnectionManager(), TRUE);
    CNokFileSystem fs(nullptr, "P", 0, "S1", nullptr);
    EXPECT_EQ(fs.OpenConnectionManager(), TRUE);
    ASSERT_EQ(started.size(), 2u);
    // The first launch used the same command ConnectionManagerCommand gives.
    EXPECT_EQ(started[0], ConnectionManagerCommand());
}

} // namespace
