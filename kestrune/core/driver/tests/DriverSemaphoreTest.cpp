#include "kestrune/core/driver/DriverSemaphore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kestrune;

namespace {

// Whether another process can take the guard now.
bool OtherProcessAcquires() {
    std::string probe =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "driver_semaphore_probe";
    char* argv[] = {probe.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(DriverSemaphore, OneProcessAtATimeUntilReleased) {
    const char* tmp = std::getenv("KESTRUNE_TEST_TMP");
    std::string root = std::string(tmp ? tmp : "/tmp") + "/sem-" + std::to_string(::getpid());
    ::setenv("KESTRUNE_ROOT", root.c_str(), 1);

    ASSERT_TRUE(AcquireDriverSemaphore());
    EXPECT_TRUE(AcquireDriverSemaphore()); // held already
    EXPECT_FALSE(OtherProcessAcquires());
    EXPECT_TRUE(ReleaseDriverSemaphore());
    EXPECT_TRUE(ReleaseDriverSemaphore()); // nothing left to release
    EXPECT_TRUE(OtherProcessAcquires());
}
