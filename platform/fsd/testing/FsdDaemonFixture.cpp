/*
 * A gtest fixture that mounts the daemon over a fresh temporary backing folder and attaches a test
 * service to its control socket. SetUp skips when there is no /dev/fuse, lets PrepareBacking add
 * to the backing folder before the daemon starts, and sends the folder P as the root. TearDown
 * drops the service before it stops the daemon.
 */
#include "platform/fsd/testing/FsdDaemonFixture.h"

#include "platform/fsd/FsdWire.h"
#include "platform/mounts/MountTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace kestrune::fsd::testing {

using namespace std::chrono_literals;

void FsdDaemonFixture::SetUp() {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse";
    }
    dir_ = MakeTempDir("fsd-");
    ASSERT_FALSE(dir_.empty());
    backing_ = dir_ + "/b";
    mount_ = dir_ + "/m";
    root_ = dir_ + "/r";
    ASSERT_EQ(::mkdir(backing_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mount_.c_str(), 0755), 0);
    PrepareBacking();
    // PrepareBacking may fail or skip the test; the daemon is then never started.
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    ASSERT_EQ(::mkdir((backing_ + "/P").c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(daemon_.Start(backing_, mount_, root_, &error, daemonArgs_)) << error;
    socket_ = FsdControlSocketPath();
    service_ = std::make_unique<TestService>(socket_);
    ASSERT_TRUE(service_->Ok());
    ASSERT_TRUE(service_->Device().Control(IOCTL_FSD_START, nullptr, 0, 0));
    ASSERT_TRUE(SendRoot(service_->Device(), u"P"));
    service_->Run();
    ASSERT_TRUE(ServiceTakesRequests());
}

bool FsdDaemonFixture::ServiceTakesRequests() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        // A listing through the mount must reach the service as a request. That request is taken
        // so each test starts with none pending, and the check is retried for up to 20 s while the
        // mount comes up.
        if (RunShell("ls " + M("/P") + " >/dev/null") == 0 && service_->WaitForRequests(1, 10ms)) {
            service_->Take();
            return true;
        }
    }
    return false;
}

void FsdDaemonFixture::TearDown() {
    service_.reset();
    daemon_.Stop();
    if (!dir_.empty()) {
        ReleaseBacking();
    }
    // The temporary folder is removed only when neither the mount folder nor the backing folder is
    // still a mount point.
    if (!dir_.empty() && !mounts::IsMountPoint(mount_) && !mounts::IsMountPoint(backing_)) {
        RemoveTree(dir_);
    }
}

} // namespace kestrune::fsd::testing
