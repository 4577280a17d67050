/*
 * Sends encoding names to a live control server over its socket and checks what the broker stores.
 * With no server listening the call fails. Names of up to 31 bytes are taken. A 32-byte name, a
 * name with bytes above 0x7F, or an empty name is refused and leaves the last stored value in
 * place.
 */
#include "kestrune/core/driver/SetDriveEncoding.h"
#include "platform/fsd/daemon/FsdBroker.h"
#include "platform/fsd/daemon/FsdControlServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace kestrune;

TEST(SetDriveEncoding, TheDriverGetsTheNameWhenItFits) {
    const char* base = std::getenv("KESTRUNE_TEST_TMP");
    std::string templ = std::string(base ? base : "/tmp") + "/enc-XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(templ).parent_path());
    // mkdtemp rewrites the XXXXXX in place, so templ names the created folder and the socket path
    // beneath it belongs to this run alone.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const std::string socket = templ + "/run/kestrunefsdcontrol";

    EXPECT_FALSE(SetDriveEncoding("utf8", socket)); // no driver
    fsd::FsdBroker broker;
    fsd::FsdControlServer server(broker);
    std::string error;
    ASSERT_TRUE(server.Listen(socket, &error)) << error;
    server.Start();

    EXPECT_TRUE(SetDriveEncoding("utf8", socket));
    EXPECT_EQ(broker.Encoding(), "utf8");
    const std::string longest(31, 'c');
    EXPECT_TRUE(SetDriveEncoding(longest, socket));
    EXPECT_EQ(broker.Encoding(), longest);
    for (const std::string& bad : {std::string(32, 'c'), std::string("\xC3\xA9"), std::string()}) {
        EXPECT_FALSE(SetDriveEncoding(bad, socket));
    }
    EXPECT_EQ(broker.Encoding(), longest);
    server.Stop();
    std::filesystem::remove_all(templ);
}
