// The manager over the real registry, drive-letter table and file search,
// with fake passes on a fake clock.
#include "common/feedaccount/FeedAccountStore.h"
#include "common/feedaccount/SyncTimeText.h"
#include "kestrunempipe/accounts/MailFeedEnvironment.h"
#include "kestrunempipe/accounts/RegistryFeedAccounts.h"
#include "kestrunempipe/manager/CMailSyncService.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"
#include "platform/win/HResult.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;
using namespace std::chrono_literals;

namespace {

// Fixture over the real registry and drive-letter table: a temporary folder with only Mail\Inbox
// is mapped to K:, the settings key names K as the drive, and the manager reads its accounts
// through RegistryFeedAccounts.
class RegistryWalk : public ::testing::Test {
protected:
    TempRoot root;
    ScopedTimeZone tz{"UTC"};
    FakeFeed feed{1261751400};
    std::unique_ptr<CMailSyncService> manager;

    void SetUp() override {
        // Each fake pause costs 20 microseconds of real time, so the service threads yield instead
        // of spinning through their waits.
        feed.clock.OnSleep([](unsigned) { std::this_thread::sleep_for(20us); });
        const std::string drive = root.path() + "/drive";
        std::filesystem::create_directories(drive + "/Mail/Inbox");
        // After this mapping, K:\Mail\Inbox resolves to the created directory while any other
        // folder on K:, such as K:\Gone or K:\Pics, does not exist.
        ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
        RegKey settings;
        ASSERT_EQ(settings.Create(HKEY_CURRENT_USER, kSettingsKeyPath), ERROR_SUCCESS);
        ASSERT_EQ(settings.SetString("Drive", "K"), ERROR_SUCCESS);

        // Only the clock, the Exchange sessions, the feed layers and the phone check are swapped
        // for fakes; the drive lookup and the folder checks stay real.
        auto env = MakeMailFeedEnvironment();
        auto fakes = feed.Environment();
        env->clock = fakes->clock;
        env->exchangeSessions = fakes->exchangeSessions;
        env->feedLayers = fakes->feedLayers;
        env->isPhoneConnected = fakes->isPhoneConnected;
        // The empty prepare callback keeps the service threads at normal priority, which the
        // header's config comment explains.
        manager = std::make_unique<CMailSyncService>(MailSyncServiceConfig{
            root.path() + "/sync_root.log", env, std::make_shared<RegistryFeedAccounts>(), [] {}});
    }
    void TearDown() override {
        // The waiter is taken before the reset because it stays usable after the manager is gone,
        // and the destructor only stops the services without waiting for their threads.
        auto wait = manager->ServiceThreadWaiter();
        manager.reset();
        EXPECT_TRUE(wait(60s));
    }

    std::vector<std::string> Messages() {
        return LogReader(root.path() + "/sync_root.log").Messages();
    }
    bool Logged(const std::string& m) {
        const auto all = Messages();
        return std::find(all.begin(), all.end(), m) != all.end();
    }
    static MailFeedAccount Pop3() {
        MailFeedAccount a;
        a.protocol = MailProtocol::Pop3;
        a.lastSyncTime = 1261699200;
        a.server = "pop.example.org";
        a.port = 110;
        a.account = "jane";
        return a;
    }
};

} // namespace

// Of the four saved accounts, only the POP3 account on the existing Inbox folder may become a
// running service.
TEST_F(RegistryWalk, RunsTheGoodAccountsAndSkipsTheBadOnes) {
    ASSERT_EQ(SaveMailFeedAccount("K:\\Mail\\Inbox", Pop3()), ERROR_SUCCESS);
    MailFeedAccount exchange;
    exchange.protocol = MailProtocol::Exchange;
    exchange.messageFolder = "Inbox";
    ASSERT_EQ(SaveMailFeedAccount("K:\\Gone", exchange), ERROR_SUCCESS);
    // A protocol number nobody knows, and a wrong-typed message folder.
    {
        RegKey k;
        // The registry keys seen here name a folder without its drive and with colons for
        // backslashes, so K:\Mail\Inbox is stored under ":Mail:Inbox".
        ASSERT_EQ(k.Create(HKEY_CURRENT_USER, std::string(kMailSyncKeyPath) + "\\:Mail\\7"),
                  ERROR_SUCCESS);
        ASSERT_EQ(k.SetString("4", ""), ERROR_SUCCESS);
        ASSERT_EQ(SaveMailFeedAccount("K:\\Mail\\Typed", Pop3()), ERROR_SUCCESS);
        RegKey t;
        ASSERT_EQ(t.Open(HKEY_CURRENT_USER, std::string(kMailSyncKeyPath) + "\\:Mail:Typed\\1",
                         KEY_READ | KEY_WRITE),
                  ERROR_SUCCESS);
        ASSERT_EQ(t.SetDWORD("4", 0), ERROR_SUCCESS);
    }
    // The pass waits until the running services were looked at: a pass
    // that ended takes its service out of the list.
    std::promise<void> looked;
    // Each pass blocks on the shared future, for up to 60 seconds, so the service is still in the
    // map when GetServices takes its snapshot.
    feed.component.onCall = [done = looked.get_future().share()] { done.wait_for(60s); };
    ASSERT_EQ(manager->Startup(), S_OK);
    const auto services = manager->GetServices();
    // The pass is released only after the snapshot was copied, so the service may then end and
    // leave the map.
    looked.set_value();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].folder, "\\Mail\\Inbox");
    EXPECT_EQ(services[0].type, SyncServiceType::Pop3);
    // The K:\Gone account is the one that logs this warning, since that folder was never created.
    EXPECT_TRUE(Logged("WARN: Folder to be synchronized is not existing, will be ignored."));

    ASSERT_TRUE(manager->WaitForServiceThreads(60s));
    ASSERT_EQ(feed.component.pop3Calls.size(), 1u);
    EXPECT_EQ(feed.component.pop3Calls[0].folder, "K:\\Mail\\Inbox");
    // The account's stored last sync time reaches the pass as text.
    EXPECT_EQ(feed.component.pop3Calls[0].lastSync, "20091225000000");

    // The pass's time minus 31 minutes went back into the account.
    RegKey k;
    ASSERT_EQ(k.Open(HKEY_CURRENT_USER, std::string(kMailSyncKeyPath) + "\\:Mail:Inbox\\1"),
              ERROR_SUCCESS);
    std::string written;
    ASSERT_EQ(k.QueryString("SyncTime", written), ERROR_SUCCESS);
    EXPECT_TRUE(Logged("INFO: POP3 Last sync time of " + written));
    const auto t = ParseSyncTime(written);
    ASSERT_TRUE(t);
    // The stored time may lie from one minute before to two minutes after the pass's time less 31
    // minutes.
    EXPECT_GE(*t, 1261751400 - 31 * 60 - 60);
    EXPECT_LE(*t, 1261751400 - 31 * 60 + 120);
}

// The pass deletes its own account; the service's later write-back must not create the key again,
// and no "Last sync time" line may be logged.
TEST_F(RegistryWalk, AccountDeletedDuringAPassStaysDeleted) {
    ASSERT_EQ(SaveMailFeedAccount("K:\\Mail\\Inbox", Pop3()), ERROR_SUCCESS);
    feed.component.onCall = [] { DeleteMailFeedAccount("K:\\Mail\\Inbox"); };
    ASSERT_EQ(manager->Startup(), S_OK);
    ASSERT_TRUE(manager->WaitForServiceThreads(60s));
    EXPECT_EQ(feed.component.pop3Calls.size(), 1u);
    RegKey k;
    EXPECT_EQ(k.Open(HKEY_CURRENT_USER, std::string(kMailSyncKeyPath) + "\\:Mail:Inbox"),
              ERROR_FILE_NOT_FOUND);
    for (const auto& m : Messages())
        EXPECT_EQ(m.find("Last sync time"), std::string::npos) << m;
}

// K:\Pics is never created, yet the image service still starts and makes its pass.
TEST_F(RegistryWalk, ImageAccountRunsWithoutItsFolderAndStopsAtShutdown) {
    ImageFeedAccount image;
    image.userAccount = "jane";
    image.uploadFolder = "/up";
    ASSERT_EQ(SaveImageFeedAccount("K:\\Pics", image), ERROR_SUCCESS);
    ASSERT_EQ(manager->Startup(), S_OK);
    ASSERT_EQ(manager->GetServices().size(), 1u);
    // Polls for up to about ten seconds, reading the call list under the component's mutex, until
    // the first image pass was recorded.
    for (int i = 0; i < 10000; ++i) {
        {
            std::lock_guard lock(feed.component.mutex);
            if (!feed.component.imageCalls.empty())
                break;
        }
        std::this_thread::sleep_for(1ms);
    }
    // Shutdown only stops the service; the wait afterwards lets its thread end before the recorded
    // calls are read.
    manager->Shutdown();
    ASSERT_TRUE(manager->WaitForServiceThreads(60s));
    std::lock_guard lock(feed.component.mutex);
    ASSERT_FALSE(feed.component.imageCalls.empty());
    EXPECT_EQ(feed.component.imageCalls[0].folder, "K:\\Pics");
    EXPECT_EQ(feed.component.imageCalls[0].upload, "/up");
}
