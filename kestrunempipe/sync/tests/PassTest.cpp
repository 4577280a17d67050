// One pass of each service: what it hands the feed component or the mail
// store, the state it takes from the result, and its failures.
#include "kestrunempipe/sync/ExchangeSync.h"
#include "kestrunempipe/sync/GImageSync.h"
#include "kestrunempipe/sync/Pop3Sync.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"

#include <gtest/gtest.h>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;

namespace {

constexpr std::int64_t kChristmas1430 = 1261751400; // 2009-12-25 14:30:00 UTC

// UTC makes the sync time text predictable, the log is captured under the temp root, and the fake
// clock begins one day after the accounts' last sync time.
class Pass : public ::testing::Test {
protected:
    TempRoot root;
    ScopedTimeZone tz{"UTC"};
    LogCapture log{root.path()};
    FakeFeed feed{kChristmas1430 + 86400};
    // Shared fake environment; a change to it affects only services built after the change.
    std::shared_ptr<SyncEnvironment> env = feed.Environment();

    MailFeedAccount Pop3Account() {
        MailFeedAccount a;
        a.protocol = MailProtocol::Pop3;
        a.lastSyncTime = kChristmas1430;
        a.server = "pop.example.org";
        a.port = 995;
        a.account = "jane";
        a.password = FeedPassword::FromText("s3cr\xC3\xA9t");
        return a;
    }
    ImageFeedAccount ImageAccount() {
        ImageFeedAccount a;
        a.userAccount = "jane";
        a.password = FeedPassword::FromText("pw");
        a.proxyServer = "proxy:8080";
        a.uploadFolder = "/home/jane/upload";
        return a;
    }
};

} // namespace

// The expected folder carries the fake environment's drive letter added by BeginRun. The last sync
// text is the account's time formatted with the "%Y%m%d%H%M%S" pattern.
TEST_F(Pass, Pop3HandsTheAccountToTheComponent) {
    Pop3Sync svc(env, "\\Mail\\Inbox", 60, Pop3Account());
    svc.Run();
    // A POP3 Run fetches once and returns, so no Stop is needed.
    ASSERT_EQ(feed.component.pop3Calls.size(), 1u);
    const Pop3Call& c = feed.component.pop3Calls[0];
    EXPECT_EQ(c.server, "pop.example.org");
    EXPECT_EQ(c.port, 995);
    EXPECT_EQ(c.account, "jane");
    // The password bytes reach the component unchanged.
    EXPECT_EQ(c.password, "s3cr\xC3\xA9t");
    // The three reserved arguments FetchMail passes.
    EXPECT_EQ(c.r1, 0);
    EXPECT_EQ(c.r2, 0);
    EXPECT_EQ(c.r3, 1);
    EXPECT_EQ(c.folder, "K:\\Mail\\Inbox");
    EXPECT_EQ(c.lastSync, "20091225143000");
}

// Each case runs one image pass and reads the state at the first sleep, just after
// SetStateFromFeedResult and the write-back. Stop there ends Run once the wait is over.
TEST_F(Pass, ComponentResultSetsTheState) {
    const struct {
        LONG result;
        bool written;
        SyncState state;
    } cases[] = {
        {FeedSuccess, true, SyncState::WaitingOk},
        {FeedError, true, SyncState::WaitingError},
        {FeedLogonError, true, SyncState::WaitingLogonError},
        {7, true, SyncState::Running},            // unknown: the state stays
        {FeedError, false, SyncState::WaitingOk}, // no result written: counts as 0
    };
    for (const auto& c : cases) {
        // A fresh fake feed per case, so the write count starts at zero.
        FakeFeed f(kChristmas1430);
        auto e = f.Environment();
        f.component.result = c.result;
        f.component.writeResult = c.written;
        GImageSync svc(e, "\\Pics", 60, ImageAccount());
        SyncState during = SyncState::Stopped;
        f.clock.OnSleep([&](unsigned) {
            during = svc.GetState();
            svc.Stop();
        });
        svc.Run();
        EXPECT_EQ(during, c.state) << c.result;
        EXPECT_EQ(f.keys.writes.size(), 1u) << "written back whatever the result";
    }
}

// Stop during the component's fetch asks the component to end it. A fetch
// cut short leaves the state Stopped and the last sync time where it was;
// one the component still finished moves it on as usual.
TEST_F(Pass, StopDuringThePop3FetchCancelsItAndKeepsTheLastSyncTime) {
    // One run where the component ends in error after the cancel, and one where it still finishes.
    for (LONG result : {FeedError, FeedSuccess}) {
        FakeFeed f(kChristmas1430 + 86400);
        auto e = f.Environment();
        f.component.result = result;
        Pop3Sync svc(e, "\\Mail\\Inbox", 60, Pop3Account());
        int cancelsBefore = -1;
        // onCall runs inside SyncPop3Mail, so Stop finds the running component and cancels it.
        // cancelsBefore shows that no cancel came before the call.
        f.component.onCall = [&] {
            cancelsBefore = f.component.cancels;
            svc.Stop();
        };
        EXPECT_EQ(svc.Run(), 1);
        EXPECT_EQ(cancelsBefore, 0) << result;
        EXPECT_EQ(f.component.cancels, 1) << result;
        EXPECT_EQ(svc.GetState(), SyncState::Stopped) << result;
        // No sleep happens, because the wait loop checks stop_ before its first step.
        EXPECT_TRUE(f.clock.Sleeps().empty()) << result;
        if (result == FeedError) {
            EXPECT_TRUE(f.keys.writes.empty());
            EXPECT_EQ(svc.GetLastSyncTime(), kChristmas1430);
        } else {
            // A success after Stop still writes back once, while the state stays Stopped.
            EXPECT_EQ(f.keys.writes.size(), 1u);
        }
    }
}

TEST_F(Pass, ImagePassTellsTheComponentWhetherAPhoneIsConnected) {
    for (bool phone : {true, false}) {
        FakeFeed f(kChristmas1430);
        auto e = f.Environment();
        f.phoneConnected = phone;
        GImageSync svc(e, "\\Pics", 60, ImageAccount());
        // Stop at the first sleep ends Run after a single pass.
        f.clock.OnSleep([&](unsigned) { svc.Stop(); });
        svc.Run();
        ASSERT_EQ(f.component.imageCalls.size(), 1u);
        const ImageCall& c = f.component.imageCalls[0];
        EXPECT_EQ(c.phoneConnected, phone ? 1 : 0);
        EXPECT_EQ(c.folder, "K:\\Pics");
        EXPECT_EQ(c.user, "jane");
        EXPECT_EQ(c.password, "pw");
        EXPECT_EQ(c.proxy, "proxy:8080");
        EXPECT_EQ(c.upload, "/home/jane/upload");
    }
    // No drive service to ask: no phone.
    env->isPhoneConnected = nullptr;
    // Built on the fixture's environment, whose component has no calls yet.
    GImageSync svc(env, "\\Pics", 60, ImageAccount());
    feed.clock.OnSleep([&](unsigned) { svc.Stop(); });
    svc.Run();
    ASSERT_EQ(feed.component.imageCalls.size(), 1u);
    EXPECT_EQ(feed.component.imageCalls[0].phoneConnected, 0);
}

// With no component, POP3 logs and returns, and the image service logs on every pass.
TEST_F(Pass, MissingComponentLogsAndChangesNothing) {
    feed.component.creatable = false;
    Pop3Sync pop(env, "\\Mail", 60, Pop3Account());
    pop.Run();
    GImageSync img(env, "\\Pics", 60, ImageAccount());
    // With a 60-second interval, each wait takes 60 steps. The state is Running whenever it is
    // checked, because no pass reaches SetStateFromFeedResult.
    feed.clock.OnSleep([&](unsigned n) {
        if (n == 61) {
            EXPECT_EQ(img.GetState(), SyncState::Running);
            img.Stop();
        }
    });
    img.Run();
    EXPECT_TRUE(log.Has("ERROR: POP3 Cannot create communication layer."));
    EXPECT_TRUE(log.Has("FATAL: GIMAGE Cannot create communication layer."));
    EXPECT_TRUE(feed.keys.writes.empty());
    EXPECT_EQ(pop.GetLastSyncTime(), kChristmas1430);
    // The image account sets no last sync time, and no write-back changes it.
    EXPECT_EQ(img.GetLastSyncTime(), 0);
}

// The second Init finds the kept session, so it does not log on again (logons stays 1) yet reports
// success.
TEST_F(Pass, FailedExchangeLogonShowsLogonErrorAndExportsNothing) {
    feed.store.logonOk = false;
    MailFeedAccount a;
    a.protocol = MailProtocol::Exchange;
    a.messageFolder = "Inbox";
    ExchangeSync svc(env, "\\Mail", 60, a);
    EXPECT_FALSE(svc.Init());
    EXPECT_EQ(svc.GetState(), SyncState::WaitingLogonError);
    EXPECT_FALSE(log.Has("INFO: EXCHANGE Initialization sucessful."));
    feed.store.logonOk = true;
    ASSERT_TRUE(svc.Init()); // the failed logon object is kept until Close
    EXPECT_EQ(feed.store.logons, 1);
    EXPECT_TRUE(log.Has("INFO: EXCHANGE Initialization sucessful."));
    // Close destroys the session, which the fake store counts as a logoff.
    svc.Close();
    EXPECT_EQ(feed.store.logoffs, 1);
}

// With the store's writeBack off, the export still gets the account's range and status, but no key
// is written and the last sync time keeps the account's value.
TEST_F(Pass, ExportWithoutWriteBackKeepsTheLastSyncTime) {
    feed.store.writeBack = false;
    MailFeedAccount a;
    a.protocol = MailProtocol::Exchange;
    a.lastSyncTime = kChristmas1430;
    a.syncRange = 1;
    a.mailStatus = 1;
    ExchangeSync svc(env, "\\Mail", 60, a);
    // Exchange notices Stop only after the full wait, so exactly one job is recorded.
    feed.clock.OnSleep([&](unsigned) { svc.Stop(); });
    svc.Run();
    ASSERT_EQ(feed.store.jobs.size(), 1u);
    EXPECT_EQ(feed.store.jobs[0].syncRange, 1u);
    EXPECT_EQ(feed.store.jobs[0].mailStatus, 1u);
    EXPECT_TRUE(feed.keys.writes.empty());
    EXPECT_EQ(svc.GetLastSyncTime(), kChristmas1430);
}

// Exchange throws from the export, and POP3 and the image service throw from the component. Each
// Run catches the exception, returns 0, sets WaitingError and logs its own broken line.
TEST_F(Pass, FailureInsideRunEndsTheServiceWithItsLine) {
    feed.store.throwOnExport = true;
    feed.component.throwOnCall = true;
    MailFeedAccount ex;
    ex.protocol = MailProtocol::Exchange;
    ExchangeSync exchange(env, "\\Mail", 60, ex);
    Pop3Sync pop(env, "\\Mail", 60, Pop3Account());
    GImageSync img(env, "\\Pics", 60, ImageAccount());
    EXPECT_EQ(exchange.Run(), 0);
    EXPECT_EQ(pop.Run(), 0);
    EXPECT_EQ(img.Run(), 0);
    for (ISyncService* s : std::initializer_list<ISyncService*>{&exchange, &pop, &img})
        EXPECT_EQ(s->GetState(), SyncState::WaitingError);
    EXPECT_TRUE(log.Has("ERROR: EXCHANGE Sync broken."));
    EXPECT_TRUE(log.Has("ERROR: POP3 Sync broken."));
    EXPECT_TRUE(log.Has("ERROR: GIMAGE Sync broken."));
}

// Leaving the scope destroys a service that still holds a session; its destructor calls Close,
// which counts as a logoff.
TEST_F(Pass, DestroyingAnExchangeServiceLogsOff) {
    {
        MailFeedAccount a;
        a.protocol = MailProtocol::Exchange;
        ExchangeSync svc(env, "\\Mail", 60, a);
        ASSERT_TRUE(svc.Init());
        EXPECT_EQ(feed.store.logoffs, 0);
    }
    EXPECT_EQ(feed.store.logoffs, 1);
}

// Every enum value has its text, and the first value past each enum gives nullptr.
TEST(SyncStateTexts, MonitorTexts) {
    EXPECT_STREQ(SyncStateText(SyncState::Running), "Running...");
    EXPECT_STREQ(SyncStateText(SyncState::WaitingOk), "Waiting, last run Okay");
    EXPECT_STREQ(SyncStateText(SyncState::WaitingError), "Waiting, last run with Error");
    EXPECT_STREQ(SyncStateText(SyncState::WaitingLogonError), "Waiting, last run with Logon Error");
    EXPECT_STREQ(SyncStateText(SyncState::Waiting), "Waiting...");
    EXPECT_STREQ(SyncStateText(SyncState::Stopped), "Stopped");
    EXPECT_EQ(SyncStateText(static_cast<SyncState>(6)), nullptr);
    EXPECT_STREQ(SyncServiceTypeText(SyncServiceType::Pop3), "POP3 Mail");
    EXPECT_STREQ(SyncServiceTypeText(SyncServiceType::Exchange), "Exchange Mail");
    EXPECT_STREQ(SyncServiceTypeText(SyncServiceType::Image), "GImage");
    EXPECT_EQ(SyncServiceTypeText(static_cast<SyncServiceType>(3)), nullptr);
}
