// Bus activation end to end: an activation file makes the bus start the
// serving program on the first client's request; the program ends by its
// idle rule after its last client detached; without the file there is no
// class to reach.
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include "platform/bus/ActivationFile.h"
#include "platform/bus/BusClient.h"
#include "platform/bus/testing/PrivateBus.h"
#include "platform/paths/testing/TempRoot.h"

namespace kestrune::bus {
namespace {

constexpr const char* kName = "org.kestrune.test.Activated";
constexpr const char* kPath = "/org/kestrune/test";
constexpr const char* kIface = "org.kestrune.test.Iface";

bool ProcessGone(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(ActivationTest, TheBusStartsTheServerAndItEndsWhenIdle) {
    paths::testing::TempRoot root;
    const char* binDir = std::getenv("KESTRUNE_BIN_DIR");
    ASSERT_TRUE(binDir);
    // A program folder with a blank and a quote shows the Exec line's quoting.
    const std::string odd = root.MakeDir("it's a dir");
    std::filesystem::copy_file(std::string(binDir) + "/bus_test_server", odd + "/bus_test_server");
    std::filesystem::permissions(odd + "/bus_test_server", std::filesystem::perms::owner_all);
    ASSERT_EQ(WriteActivationFile(kName, odd + "/bus_test_server", {"--idle-ms", "50"}), S_OK);

    testing::PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.Error();

    std::unique_ptr<BusClient> client;
    ASSERT_EQ(BusClient::Create(kName, kPath, kIface, &client), S_OK);
    std::int32_t pid = 0;
    ASSERT_EQ(client->Call("Pid", std::chrono::milliseconds(0), std::tie(pid)), S_OK);
    ASSERT_GT(pid, 0);
    client.reset(); // the last reference: the server ends by itself
    const bool ended = ProcessGone(pid);
    if (!ended)
        kill(pid, SIGKILL);
    EXPECT_TRUE(ended);

    // Unregistered: nothing to start any more.
    ASSERT_EQ(RemoveActivationFile(kName), S_OK);
    bus.Stop();
    ASSERT_TRUE(bus.Start()) << bus.Error();
    EXPECT_EQ(BusClient::Create(kName, kPath, kIface, &client), REGDB_E_CLASSNOTREG);
}

} // namespace
} // namespace kestrune::bus
