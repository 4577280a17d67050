/*
 * Checks that the driver's single-instance guard is held by one process at a time. A separate
 * probe program reports whether it can take the guard while this test holds it, and again after
 * the test releases it.
 */
#include "kestrune/core/driver/DriverSemaphore.h"
#include "platform/process/Spawn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace kestrune;

namespace {

// Whether another process can take the guard now.
bool OtherProcessAcquires() {
    // The probe binary sits next to this test binary, so its path comes from the folder of
    // /proc/self/exe; an exit code of 0 means the probe took the guard.
    std::string probe =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "driver_semaphore_probe";
    process::RunOptions options;
    options.timeout = std::chrono::seconds(30);
    return process::RunProgram({probe}, options).exitCode == 0;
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
