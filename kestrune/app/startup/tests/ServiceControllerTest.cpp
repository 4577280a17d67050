/*
 * Exercises ServiceController against a FakeHost that records each host call in Events and counts
 * driver creations in host.created. The tests cover a repeated or concurrent Start, a start with
 * no drive, failed starts with their message boxes and log line, a Stop that waits for every
 * outside holder of the driver, and a restart through the process-wide free functions. Each test
 * checks call order through Events' index of a recorded name.
 */
#include "kestrune/app/startup/ServiceController.h"
#include "kestrune/app/startup/testing/StartupFakes.h"
#include "kestrune/core/log/CApplicationLog.h"

#include <gtest/gtest.h>

#include <future>

namespace kestrune::startup {
namespace {

using namespace testing;

TEST(ServiceController, StartWhileRunningDoesNothing) {
    Events events;
    FakeHost host(events);
    ServiceController controller(host);
    // A null display is accepted; the fake's driver reports "K:" as its root path.
    controller.Start(nullptr);
    auto first = controller.Driver();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetRootPath(), "K:");
    // A second Start while running must leave host.created at 1 and hand out the same driver.
    controller.Start(nullptr);
    EXPECT_EQ(host.created, 1);
    EXPECT_EQ(controller.Driver(), first);
    // The test's own reference is dropped so the Stop below need not wait for it.
    first.reset();

    // Two threads starting at once make one driver link too.
    controller.Stop();
    // Two racing starts after the Stop take host.created from 1 to 2, not 3.
    auto a = std::async(std::launch::async, [&] { controller.Start(nullptr); });
    auto b = std::async(std::launch::async, [&] { controller.Start(nullptr); });
    a.get();
    b.get();
    EXPECT_EQ(host.created, 2);
    controller.Stop();
    // One destruction per Stop: the first driver and the one made by the racing starts.
    EXPECT_EQ(events.Count("driver destroyed"), 2);
}

TEST(ServiceController, NoDriveMountedMeansNoService) {
    Events events;
    FakeHost host(events);
    // With no mounted drive the controller calls AssignDrive, which fails here, so Start goes no
    // further than those two host calls.
    host.mounted = FALSE;
    ServiceController controller(host);
    controller.Start(nullptr);
    EXPECT_EQ(events.List(), (std::vector<std::string>{"IsDriveMounted", "AssignDrive"}));
    EXPECT_FALSE(controller.IsRunning());
    controller.Stop();
    // Stopping a service that never started must not stop the mail feed.
    EXPECT_EQ(events.Count("StopMailSync"), 0);

    // Once assigning works, the same controller starts normally.
    host.assignWorks = TRUE;
    controller.Start(nullptr);
    EXPECT_TRUE(controller.IsRunning());
}

// The application log's text while it lives.
class LogText : public ILogReceiver {
public:
    // Enables the application log and receives its text; the destructor undoes both so later tests
    // see the log as before.
    LogText() {
        CApplicationLog::Instance().Enable(TRUE);
        CApplicationLog::Instance().SetReceiver(this);
    }
    ~LogText() override {
        CApplicationLog::Instance().SetReceiver(nullptr);
        CApplicationLog::Instance().Enable(FALSE);
    }
    void Receive(const char* text) override { text_ += text; }
    bool Has(const std::string& part) const { return text_.find(part) != std::string::npos; }

private:
    std::string text_;
};

TEST(ServiceController, FailedStartsShowTheirBoxAndLeaveTheServiceStopped) {
    LogText log;
    Events events;
    FakeHost host(events);
    ServiceController controller(host);
    host.failCreate = true;
    // The first start fails by a failed creation, the second by an exception; each must show its
    // own box exactly once.
    controller.Start(nullptr);
    host.failCreate = false;
    host.throwOnCreate = true;
    controller.Start(nullptr);
    EXPECT_FALSE(controller.IsRunning());
    EXPECT_EQ(events.Count("box: Cannot start File Sytem Driver Service!"), 1);
    EXPECT_EQ(events.Count("box: Kestrune File Sytem Services cannot be started."), 1);
    // The log line carries the failing function's name and the cause.
    EXPECT_TRUE(log.Has("ERRORX: StartFileSystemService: no\r\n")) << "the cause is logged";
}

TEST(ServiceController, StopEndsTheLoopThenWaitsForEveryReaderBeforeDestroying) {
    Events events;
    FakeHost host(events);
    ServiceController controller(host);
    controller.Start(nullptr);
    auto reader = controller.Driver();
    ASSERT_TRUE(reader);

    // Stop runs on another thread because it blocks until the reader below lets go.
    auto stopping = std::async(std::launch::async, [&] { controller.Stop(); });
    // Once nothing new is handed out, the loop has ended; the object lives on
    // while the reader holds it.
    while (controller.Driver())
        std::this_thread::yield();
    // The loop has ended, yet the object stays alive and usable while held.
    EXPECT_EQ(reader->IsRunning(), FALSE);
    EXPECT_EQ(events.Count("driver destroyed"), 0);
    EXPECT_EQ(reader->GetRootPath(), "K:");
    reader.reset();
    stopping.get();
    EXPECT_EQ(events.Count("driver destroyed"), 1);
    // The mail feed is stopped before the driver is destroyed.
    EXPECT_LT(events.Index("StopMailSync"), events.Index("driver destroyed"));
}

TEST(ServiceController, RestartMakesANewDriverAfterTheOldOneIsGone) {
    Events events;
    FakeHost host(events);
    ServiceController controller(host);
    // Routes the free Start/Restart/Stop functions to this controller; it is cleared at the end so
    // no later test reaches this local object.
    SetProcessServiceController(&controller);
    StartFileSystemService(nullptr);
    ASSERT_TRUE(FileDeviceDriverInstance());
    RestartFileSystemService(nullptr);
    EXPECT_TRUE(FileDeviceDriverInstance());
    EXPECT_EQ(host.created, 2);
    const auto l = events.List();
    // The second creation is searched for after the first; the old driver must be destroyed before
    // it.
    const auto second =
        std::find(l.begin() + events.Index("CreateDriver K") + 1, l.end(), "CreateDriver K");
    EXPECT_LT(events.Index("driver destroyed"), second - l.begin());
    StopFileSystemService();
    EXPECT_FALSE(FileDeviceDriverInstance());
    SetProcessServiceController(nullptr);
}

} // namespace
} // namespace kestrune::startup
