// The extensions' driver probe: an answering driver is present, a control
// socket whose daemon never answers counts as absent within about half a
// second, so a hung daemon never stalls the file manager for long.
#include "common/shellext/DriverProbe.h"
#include "common/shellext/testing/HostRun.h"
#include "platform/fsd/FsdWire.h"
#include "platform/paths/Locations.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrune::shellext {
namespace {

using namespace std::chrono;

TEST(DriverProbe, AnAnsweringDriverIsPresentASilentOneIsAbsentWithinHalfASecond) {
    paths::testing::TempRoot root;
    EXPECT_FALSE(IsDriverPresent()) << "no socket at all";
    {
        testing::ProbeAnswerer answerer;
        EXPECT_TRUE(IsDriverPresent());
    }

    // A daemon that takes the connection but never answers.
    ASSERT_TRUE(paths::EnsureDir(paths::RuntimeDir()));
    const std::string path = FsdControlSocketPath();
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    const auto start = steady_clock::now();
    EXPECT_FALSE(IsDriverPresent());
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, milliseconds(kDriverProbeTimeoutMs - 50));
    EXPECT_LT(took, milliseconds(2000));
    ::close(fd);
    ::unlink(path.c_str());
}

} // namespace
} // namespace kestrune::shellext
