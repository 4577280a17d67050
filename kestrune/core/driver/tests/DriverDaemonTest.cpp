// The driver link's request loop against the real kestrunefsd over its
// socket: operations on the mount reach DispatchIrj, its answers reach the
// user, and stopping the loop leaves the drive working on its own.
#include "kestrune/core/driver/CDriverLink.h"
#include "platform/fsd/testing/FsdTestSupport.h"
#include "platform/mounts/MountTable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kestrune;
using namespace kestrune::fsd::testing;

namespace {

class RecordingDispatcher : public IRequestDispatcher {
public:
    std::vector<std::pair<DWORD, std::string>> Served() {
        std::lock_guard<std::mutex> lock(mutex_);
        return served_;
    }

    NTSTATUS DispatchIrj(const FsdRequest& request, const std::string& path,
                         FsdRequest& reply) override {
        std::lock_guard<std::mutex> lock(mutex_);
        served_.emplace_back(request.RequestType, path);
        // A folder's listing stands a minute: names missing there, and
        // opens of the folder, are answered by the daemon alone meanwhile.
        if (request.RequestType == static_cast<DWORD>(FsdRequestType::FolderQuery)) {
            reply.ListingStandsMs = 60000;
        }
        return path == "\\P\\no" ? STATUS_ACCESS_DENIED : STATUS_SUCCESS;
    }
    void RunDeferredWork() override {}
    void OnShutdown() override {}

private:
    std::mutex mutex_;
    std::vector<std::pair<DWORD, std::string>> served_;
};

} // namespace

TEST(DriverDaemon, TheLoopServesTheMountAndStopsCleanly) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        GTEST_SKIP() << "no /dev/fuse";
    }
    const std::string dir = MakeTempDir("drvd-");
    const std::string backing = dir + "/b", mount = dir + "/m";
    ASSERT_EQ(::mkdir(backing.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((backing + "/P").c_str(), 0755), 0);
    FsdDaemonProcess daemon;
    std::string error;
    ASSERT_TRUE(daemon.Start(backing, mount, dir + "/r", &error)) << error;
    {
        RecordingDispatcher dispatcher;
        CDriverLink driver(nullptr, 'X', nullptr, nullptr);
        driver.SetDispatcher(&dispatcher);
        ASSERT_TRUE(driver.IsRunning());
        ASSERT_TRUE(driver.AddRootFolder("P"));
        std::thread loop([&] { driver.RequestLoop(); });

        // Until the loop has its request channel open the daemon runs
        // operations locally, as it does when the service is gone; wait
        // for the first folder open to be handed up before counting.
        for (int i = 0; i < 500 && dispatcher.Served().empty(); ++i) {
            RunShell("ls " + mount + "/P >/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(dispatcher.Served().empty());
        const std::size_t warmUp = dispatcher.Served().size();

        EXPECT_EQ(RunShell("mkdir " + mount + "/P/yes"), 0);
        EXPECT_NE(RunShell("mkdir " + mount + "/P/no 2>/dev/null"), 0);
        EXPECT_EQ(RunShell("ls " + mount + "/P/yes >/dev/null"), 0);
        driver.SetRunning(FALSE);
        loop.join();
        CloseDriverDevice(&driver);

        const std::vector<std::pair<DWORD, std::string>> expected = {
            {0x50, "\\P\\yes"}, {0x50, "\\P\\no"}, {0x40, "\\P\\yes"}};
        using Served = std::vector<std::pair<DWORD, std::string>>;
        const Served served = dispatcher.Served();
        EXPECT_EQ(Served(served.begin() + warmUp, served.end()), expected);
        EXPECT_TRUE(Exists(backing + "/P/yes"));
        EXPECT_FALSE(Exists(backing + "/P/no"));

        // Stopped: the drive works on its own.
        EXPECT_EQ(RunShell("mkdir " + mount + "/P/after"), 0);
        EXPECT_EQ(dispatcher.Served().size(), warmUp + expected.size());
    }
    daemon.Stop();
    if (!mounts::IsMountPoint(mount)) {
        RemoveTree(dir);
    }
}
