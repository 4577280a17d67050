// The service manager's walks over the accounts, its map of running services
// and the lifetime of the service threads.
#include "kestrunempipe/manager/CMailSyncService.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/thread/ThreadPriority.h"
#include "platform/win/HResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;
using namespace std::chrono_literals;

namespace {

// Accounts held in memory: an empty optional makes its list call return false, and a key that
// matches no entry reads as MailProtocol::None or leaves the image account untouched. The read
// methods dereference the optionals, so they may only run after the matching list succeeded.
struct FakeAccounts : IFeedAccountSource {
    std::optional<std::vector<std::pair<std::string, MailFeedAccount>>> mail;
    std::optional<std::vector<std::pair<std::string, ImageFeedAccount>>> image;

    bool ListMailFolderKeys(std::vector<std::string>& keys) override {
        if (!mail)
            return false;
        for (const auto& [k, a] : *mail)
            keys.push_back(k);
        return true;
    }
    MailProtocol ReadMailFeedSettings(const std::string& key, MailFeedAccount& out) override {
        for (const auto& [k, a] : *mail)
            if (k == key) {
                out = a;
                return a.protocol;
            }
        return MailProtocol::None;
    }
    bool ListImageFolderKeys(std::vector<std::string>& keys) override {
        if (!image)
            return false;
        for (const auto& [k, a] : *image)
            keys.push_back(k);
        return true;
    }
    void ReadImageFeedSettings(const std::string& key, ImageFeedAccount& out) override {
        for (const auto& [k, a] : *image)
            if (k == key)
                out = a;
    }
};

// Only an Exchange account gets a message folder ("Inbox"); every other protocol leaves it empty.
MailFeedAccount Mail(MailProtocol p) {
    MailFeedAccount a;
    a.protocol = p;
    a.messageFolder = p == MailProtocol::Exchange ? "Inbox" : "";
    return a;
}

// Checks the predicate up to 10000 times with a 1 ms sleep after each miss, so it gives up after
// at least about ten seconds.
template <class Pred> bool WaitUntil(Pred pred) {
    for (int i = 0; i < 10000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class Manager : public ::testing::Test {
protected:
    TempRoot root;
    ScopedTimeZone tz{"UTC"};
    FakeFeed feed{1261749933};
    std::shared_ptr<FakeAccounts> accounts = std::make_shared<FakeAccounts>();
    std::unique_ptr<CMailSyncService> manager;
    std::string logPath = root.path() + "/sync_root.log";
    // Counts calls of the prepare callback; it is atomic because the service threads make those
    // calls.
    std::atomic<int> preparedThreads{0};

    void SetUp() override {
        // Service threads spin through their fake waits; let them breathe.
        feed.clock.OnSleep([](unsigned) { std::this_thread::sleep_for(20us); });
        // Passing a prepare callback keeps the service threads at normal priority, which these
        // tests need on a busy machine.
        manager = std::make_unique<CMailSyncService>(MailSyncServiceConfig{
            logPath, feed.Environment(), accounts, [this] { ++preparedThreads; }});
    }
    // A test may already have released the manager; the process-wide sync log is closed either
    // way, so the next test starts without an open log.
    void TearDown() override {
        if (manager) {
            auto wait = manager->ServiceThreadWaiter();
            manager.reset();
            EXPECT_TRUE(wait(60s));
        }
        GetSyncLog().Close();
    }

    std::vector<std::string> Messages() {
        LogReader reader(logPath);
        return reader.Messages();
    }
    bool Logged(const std::string& m) {
        auto all = Messages();
        return std::find(all.begin(), all.end(), m) != all.end();
    }
    std::size_t CountLogged(const std::string& m) {
        auto all = Messages();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), m));
    }
    // The export jobs recorded by the fake store stand for the Exchange passes that have run.
    int ExportPasses() {
        std::lock_guard lock(feed.store.mutex);
        return static_cast<int>(feed.store.jobs.size());
    }
    int ImagePasses() {
        std::lock_guard lock(feed.component.mutex);
        return static_cast<int>(feed.component.imageCalls.size());
    }
};

} // namespace

// With no accounts the log holds just the start line, and Shutdown adds the stop line after it.
TEST_F(Manager, WithoutAccountsOnlyTheStartLineIsLogged) {
    EXPECT_EQ(manager->Startup(), S_OK);
    EXPECT_EQ(manager->GetLogPath(), logPath);
    EXPECT_EQ(Messages(), std::vector<std::string>{"INFO: Sync Base Service starting..."});
    EXPECT_TRUE(manager->GetServices().empty());
    EXPECT_EQ(manager->Shutdown(), S_OK);
    // Shutdown pauses only when it has services to stop.
    EXPECT_TRUE(feed.clock.Sleeps().empty()); // nothing to stop, no pauses
    // Shutdown closes the log, yet its file still ends with the stopping line.
    EXPECT_FALSE(GetSyncLog().IsOpen());
    EXPECT_EQ(Messages().back(), "INFO: Sync Base Service stopping...");
}

// One folder holding both a mail and an image account yields two map entries, because services are
// keyed by folder and type; the Exchange entry comes first.
TEST_F(Manager, FolderWithMailAndImageAccountRunsAndStopsBoth) {
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Exchange)});
    accounts->image.emplace();
    accounts->image->push_back({":Mail", ImageFeedAccount{}});
    ASSERT_EQ(manager->Startup(), S_OK);

    const auto services = manager->GetServices();
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].folder, "\\Mail");
    EXPECT_EQ(services[0].type, SyncServiceType::Exchange);
    EXPECT_EQ(services[1].folder, "\\Mail");
    EXPECT_EQ(services[1].type, SyncServiceType::Image);
    // Both services must have made a pass before they are stopped.
    ASSERT_TRUE(WaitUntil([&] { return ExportPasses() > 0 && ImagePasses() > 0; }));

    manager->Shutdown();
    // The map is empty as soon as Shutdown returns, before the threads have ended.
    EXPECT_TRUE(manager->GetServices().empty());
    EXPECT_TRUE(manager->WaitForServiceThreads(60s));
    // The stop line names the folder with its drive, while the start line names it without one.
    EXPECT_EQ(CountLogged("INFO: Stopping service on folder K:\\Mail"), 2u);
    EXPECT_EQ(CountLogged("INFO: Starting Sync Service on folder \\Mail"), 2u);
}

// Expects one warning each for the missing folder, the ":..:..:etc" key and the image key
// ":Pics:..:..", and no walk line at all for the account whose protocol is None.
TEST_F(Manager, WalkSkipsMissingBadAndIncompleteAccounts) {
    feed.missingFolders.insert("K:\\Gone");
    accounts->mail.emplace();
    accounts->mail->push_back({":Gone", Mail(MailProtocol::Pop3)});
    accounts->mail->push_back({":Incomplete", Mail(MailProtocol::None)});
    accounts->mail->push_back({":..:..:etc", Mail(MailProtocol::Pop3)});
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Pop3)});
    accounts->image.emplace();
    accounts->image->push_back({":Pics:..:..", ImageFeedAccount{}});
    manager->Startup();

    const std::vector<std::string> walkLines = {
        "INFO: Sync Base Service starting...",
        "WARN: Folder to be synchronized is not existing, will be ignored.",
        "WARN: Folder to be synchronized is not existing, will be ignored.",
        "INFO: POP3 Created sync process...",
        "INFO: Starting Sync Service on folder \\Mail",
        "WARN: Folder to be synchronized is not existing, will be ignored.",
    };
    // Only the walk lines are kept from the log, in their order, so the comparison checks both
    // which lines appeared and their sequence.
    std::vector<std::string> seen;
    for (const auto& m : Messages())
        if (std::find(walkLines.begin(), walkLines.end(), m) != walkLines.end())
            seen.push_back(m);
    EXPECT_EQ(seen, walkLines);
}

// Without a drive the mail walk logs its error once and creates no POP3 service, while the image
// walk still creates and starts its service.
TEST_F(Manager, MissingDriveEndsTheMailWalkButNotTheImageWalk) {
    feed.drive.reset();
    accounts->mail.emplace();
    accounts->mail->push_back({":A", Mail(MailProtocol::Pop3)});
    accounts->mail->push_back({":B", Mail(MailProtocol::Exchange)});
    accounts->image.emplace();
    accounts->image->push_back({":Pics", ImageFeedAccount{}});
    manager->Startup();
    EXPECT_EQ(CountLogged("ERROR: Drive not mounted."), 1u);
    EXPECT_EQ(CountLogged("INFO: POP3 Created sync process..."), 0u);
    EXPECT_TRUE(Logged("INFO: GIMAGE Created sync process..."));
    EXPECT_TRUE(Logged("INFO: Starting Sync Service on folder \\Pics"));
    // Without a drive the image service ends at once and leaves the map.
    EXPECT_TRUE(manager->WaitForServiceThreads(60s));
    EXPECT_TRUE(manager->GetServices().empty());
}

// A service whose Exchange logon fails is created but never started, so it neither enters the map
// nor logs a start line.
TEST_F(Manager, ExchangeServiceWhoseLogonFailsIsNotStarted) {
    feed.store.logonOk = false;
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Exchange)});
    manager->Startup();
    EXPECT_TRUE(manager->GetServices().empty());
    EXPECT_TRUE(Logged("INFO: EXCHANGE Created sync process..."));
    EXPECT_FALSE(Logged("INFO: Starting Sync Service on folder \\Mail"));
}

// Once the thread ends, the service must leave the map and be destroyed; the weak pointer expiring
// shows that no other owner remains.
TEST_F(Manager, Pop3ServiceLeavesTheMapAndIsDestroyedWhenItEnds) {
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Pop3)});
    // The service's pass waits until the map has been looked at, so that it
    // cannot end before.
    std::promise<void> looked;
    std::shared_future<void> lookedAt = looked.get_future().share();
    feed.component.onCall = [lookedAt] { lookedAt.wait(); };
    manager->Startup();
    std::weak_ptr<ISyncService> weak;
    {
        // The snapshot lives only inside this block, so its copy of the service is released before
        // the expiry check.
        const auto services = manager->GetServices();
        looked.set_value();
        ASSERT_EQ(services.size(), 1u);
        weak = services[0].service;
    }
    EXPECT_TRUE(manager->WaitForServiceThreads(60s));
    EXPECT_TRUE(manager->GetServices().empty());
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(Logged("INFO: POP3 Finished."));
}

// Calling Startup again without Shutdown creates a new service object and a new log: the first
// line is the start line again, and no stop line is written.
TEST_F(Manager, SecondStartupRecreatesTheLogAndTheServices) {
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Exchange)});
    manager->Startup();
    ASSERT_TRUE(WaitUntil([&] { return ExportPasses() > 0; }));
    const auto first = manager->GetServices();
    ASSERT_EQ(first.size(), 1u);

    manager->Startup();
    const auto second = manager->GetServices();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(first[0].service, second[0].service);
    const auto lines = Messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "INFO: Sync Base Service starting...");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO: Sync Base Service stopping..."), 0);
}

// Three service threads are running when the manager is released; the waiter taken before the
// reset must still see all of them end.
TEST_F(Manager, ThreadsOutliveAReleasedManagerSafely) {
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Exchange)});
    accounts->mail->push_back({":Pop", Mail(MailProtocol::Pop3)});
    accounts->image.emplace();
    accounts->image->push_back({":Pics", ImageFeedAccount{}});
    manager->Startup();
    auto wait = manager->ServiceThreadWaiter();
    manager.reset(); // runs Shutdown; the threads end later on their own
    EXPECT_TRUE(wait(60s));
}

// The prepare callback runs once on each service thread, which makes two calls for one mail and
// one image service.
TEST_F(Manager, EveryServiceThreadIsPreparedBeforeItsServiceRuns) {
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Pop3)});
    accounts->image.emplace();
    accounts->image->push_back({":Pics", ImageFeedAccount{}});
    manager->Startup();
    manager->Shutdown();
    ASSERT_TRUE(manager->WaitForServiceThreads(60s));
    EXPECT_EQ(preparedThreads, 2);
}

// With a null prepare callback the service thread must run at idle priority.
TEST_F(Manager, ServicesRunAtIdlePriorityByDefault) {
    // Starting from -1 lets a pass that never ran fail the check with a value of its own.
    std::atomic<int> idle{-1};
    auto env = feed.Environment();
    feed.clock.OnSleep(nullptr); // no real pauses: an idle thread may get little time
    accounts->mail.emplace();
    accounts->mail->push_back({":Mail", Mail(MailProtocol::Exchange)});
    // A second manager sharing the fixture's accounts and log path; the fixture's own manager is
    // never started here.
    CMailSyncService idleManager(MailSyncServiceConfig{logPath, env, accounts, nullptr});
    std::shared_ptr<ISyncService> service;
    // The export pass records its thread's priority and then stops every service from inside the
    // pass, so the thread can end without Shutdown.
    feed.store.onExport = [&](const ExchangeExportJob&) {
        idle = IsCurrentThreadIdlePriority() ? 1 : 0;
        for (const auto& e : idleManager.GetServices())
            e.service->Stop();
    };
    idleManager.Startup();
    EXPECT_TRUE(idleManager.WaitForServiceThreads(60s));
    EXPECT_EQ(idle, 1);
}
