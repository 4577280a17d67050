// The service object on the offscreen platform: calls from other threads run
// on the main thread, one monitor at a time, and its end takes the services
// and the window with it.
#include "kestrunempipe/service/MailSyncService.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/win/HResult.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;
using namespace std::chrono_literals;

namespace {

// Global test environment that creates the one QApplication every test in this binary shares. It
// uses the offscreen platform so that windows can be shown and clicked without a display.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Qt reads the platform choice when the QApplication is constructed, so it has to be set
        // before the make_unique below.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for its whole life, so they are statics
        // rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "mpipe_service_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application after the last test, when every fixture has already dropped its
    // service and windows.
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
// Registration runs during static initialization; gtest takes ownership of the environment and
// calls SetUp before the first test. The variable exists only to force the call.
[[maybe_unused]] auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// One image account; records the thread that reads the account lists.
struct Accounts : IFeedAccountSource {
    // Set on each read of the mail folder keys, telling whether that read ran on the application's
    // main thread.
    std::atomic<bool> readOnMainThread{false};
    std::atomic<int> reads{0};

    // Records the thread and the count, then reports failure with no keys. The one service the
    // tests count therefore comes from the single image key below.
    bool ListMailFolderKeys(std::vector<std::string>&) override {
        readOnMainThread = QThread::currentThread() == qApp->thread();
        ++reads;
        return false;
    }
    MailProtocol ReadMailFeedSettings(const std::string&, MailFeedAccount&) override {
        return MailProtocol::None;
    }
    // The only folder key; Startup and Start All turn it into the single service the tests expect.
    bool ListImageFolderKeys(std::vector<std::string>& keys) override {
        keys.push_back(":Pics");
        return true;
    }
    void ReadImageFeedSettings(const std::string&, ImageFeedAccount&) override {}
};

// Each test gets a fresh temp root, fake feed, account source and MailSyncService.
class Service : public ::testing::Test {
protected:
    TempRoot root;
    FakeFeed feed{1261749933};
    std::shared_ptr<Accounts> accounts = std::make_shared<Accounts>();
    std::string logPath = root.path() + "/sync_root.log";
    std::unique_ptr<MailSyncService> service;
    std::function<bool(std::chrono::milliseconds)> waitThreads;

    void SetUp() override {
        // Each simulated sleep step costs only 20 microseconds of real time. The services'
        // one-second steps therefore pass quickly, and their threads can end within the teardown
        // wait.
        feed.clock.OnSleep([](unsigned) { std::this_thread::sleep_for(20us); });
        MailSyncServiceOptions options;
        options.manager = {logPath, feed.Environment(), accounts, [] {}};
        // Each monitor config points the program folder at the temp root, with a trailing slash.
        options.monitorConfig = [this] {
            SyncMonitorConfig c;
            c.programFolder = root.path() + "/";
            return c;
        };
        service = std::make_unique<MailSyncService>(std::move(options));
        // The waiter is taken now so that TearDown can still wait for the service threads after a
        // test has already reset the service.
        waitThreads = service->Manager().ServiceThreadWaiter();
    }
    void TearDown() override {
        // Destroying the service stops its services. TearDown then waits up to 60 seconds for
        // their threads before closing the process-wide sync log. Resetting a service that a test
        // already released does nothing.
        service.reset();
        EXPECT_TRUE(waitThreads(60s));
        GetSyncLog().Close();
    }

    // Runs call on a thread of its own while the main thread serves events.
    HRESULT FromOtherThread(const std::function<HRESULT()>& call) {
        // done and hr are captured by reference; hr is read only after the join.
        std::atomic<bool> done{false};
        HRESULT hr = E_FAIL;
        std::thread t([&] {
            hr = call();
            done = true;
        });
        // Serves the main thread's events in slices of at most 10 ms until the worker's call
        // returns. The service runs the call on the main thread, so without this loop the worker
        // would never finish.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The join ends the thread before its captured locals go out of scope.
        t.join();
        return hr;
    }
};

} // namespace

// Startup and Shutdown are called from a worker thread. The account list is read once, on the main
// thread, and the single image key yields one service. Shutdown removes it, closes the log, and
// leaves the starting line first and a stopping line somewhere in the log.
TEST_F(Service, CallsFromOtherThreadsRunOnTheMainThread) {
    EXPECT_EQ(FromOtherThread([&] { return service->Startup(); }), S_OK);
    EXPECT_EQ(accounts->reads, 1);
    EXPECT_TRUE(accounts->readOnMainThread);
    EXPECT_EQ(service->GetServices().size(), 1u);
    EXPECT_EQ(service->GetLogPath(), logPath);

    EXPECT_EQ(FromOtherThread([&] { return service->Shutdown(); }), S_OK);
    EXPECT_TRUE(service->GetServices().empty());
    EXPECT_FALSE(GetSyncLog().IsOpen());
    const auto lines = LogReader(logPath).Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "INFO: Sync Base Service starting...");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO: Sync Base Service stopping..."),
              lines.end());
}

TEST_F(Service, LaunchMonitorShowsOneMonitorAndANewOneAfterItClosed) {
    EXPECT_EQ(FromOtherThread([&] { return service->LaunchMonitor(); }), S_OK);
    QPointer<CSyncListDlg> first = service->Monitor();
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->thread(), qApp->thread());

    // Minimizing first shows that a second LaunchMonitor restores the existing window rather than
    // making a new one.
    first->showMinimized();
    EXPECT_EQ(service->LaunchMonitor(), S_OK);
    EXPECT_EQ(service->Monitor(), first.data());
    EXPECT_FALSE(first->isMinimized());

    // Closing clears Monitor at once, but the widget is deleted only when deferred deletes are
    // delivered; the QPointer shows when that has happened.
    first->Button(kCloseButton)->click();
    EXPECT_EQ(service->Monitor(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());

    // Once the old window is gone, LaunchMonitor creates and shows a new one.
    EXPECT_EQ(service->LaunchMonitor(), S_OK);
    ASSERT_NE(service->Monitor(), nullptr);
    EXPECT_TRUE(service->Monitor()->isVisible());
}

// Start All and Stop All on the monitor work like Startup and Shutdown; FillList gives one row per
// running service.
TEST_F(Service, MonitorButtonsDriveTheServices) {
    service->LaunchMonitor();
    CSyncListDlg* monitor = service->Monitor();
    ASSERT_NE(monitor, nullptr);
    monitor->Button(kStartAllButton)->click();
    EXPECT_EQ(service->GetServices().size(), 1u);
    monitor->FillList();
    EXPECT_EQ(monitor->List()->rowCount(), 1);
    monitor->Button(kStopAllButton)->click();
    EXPECT_TRUE(service->GetServices().empty());
    EXPECT_FALSE(GetSyncLog().IsOpen());
}

// Destroying the service from another thread, while the main thread serves events, stops the
// running service, deletes the monitor window and closes the log.
TEST_F(Service, ReleaseStopsTheServicesAndTakesTheWindowAway) {
    service->Startup();
    service->LaunchMonitor();
    QPointer<CSyncListDlg> monitor = service->Monitor();
    ASSERT_FALSE(monitor.isNull());
    ASSERT_EQ(service->GetServices().size(), 1u);

    std::atomic<bool> done{false};
    std::thread releaser([&] {
        service.reset(); // a release arriving on a bus thread
        done = true;
    });
    // As in FromOtherThread, the main thread must keep serving events for the release to complete.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    releaser.join();
    EXPECT_TRUE(monitor.isNull());
    EXPECT_FALSE(GetSyncLog().IsOpen());
    // TearDown waits once more on the same waiter, with the service already null.
    EXPECT_TRUE(waitThreads(60s));
}
