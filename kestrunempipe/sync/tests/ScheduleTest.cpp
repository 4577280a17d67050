// The run loops of the three services on a fake clock: intervals, waits,
// stop, next sync times and the write-back of the last sync time.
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

// 2009-12-25 hh:mm:ss UTC
std::int64_t At(int h, int m, int s = 0) {
    // Seconds since the epoch: 1261699200 is midnight of that day, so At(12, 10) is 1261699200 +
    // 43200 + 600 = 1261743000.
    return 1261699200 + h * 3600 + m * 60 + s;
}

// Each test gets a fresh temporary root, the UTC zone, a log file inside that root and a fake feed
// whose clock starts at 12:00.
class Schedule : public ::testing::Test {
protected:
    TempRoot root;
    ScopedTimeZone tz{"UTC"};
    LogCapture log{root.path()};
    FakeFeed feed{At(12, 0)};
    // Members are built in declaration order, so feed exists before env is taken from it, and root
    // exists before log opens its file inside it.
    std::shared_ptr<SyncEnvironment> env = feed.Environment();

    MailFeedAccount Mail(std::int64_t last) {
        MailFeedAccount a;
        a.protocol = MailProtocol::Exchange;
        a.lastSyncTime = last;
        a.messageFolder = "Inbox";
        return a;
    }
};

} // namespace

TEST_F(Schedule, ExchangeNextSyncFollowsTheWrittenBackTime) {
    // With an interval of 600 s and a last sync at 12:00, the next sync time before any run is
    // 12:00 + 600 s = 12:10, and the folder has no drive letter yet.
    ExchangeSync svc(env, "\\Mail\\Inbox", 600, Mail(At(12, 0)));
    EXPECT_EQ(svc.GetNextSyncTime(), At(12, 10));
    EXPECT_EQ(svc.GetFolder(), "\\Mail\\Inbox");
    EXPECT_EQ(svc.GetState(), SyncState::Waiting);

    // The pass ends at 14:00; then the service waits, and is stopped.
    feed.store.onExport = [&](const ExchangeExportJob& job) {
        EXPECT_EQ(job.folder, "K:\\Mail\\Inbox");
        EXPECT_EQ(job.lastSyncTime, At(12, 0));
        // Moving the clock inside the export makes the pass take two hours.
        feed.clock.Set(At(14, 0));
    };
    std::int64_t nextDuringWait = 0, lastDuringWait = 0;
    feed.clock.OnSleep([&](unsigned n) {
        // Sleep 1 is the first second of the wait after the pass, when the written-back time and
        // the new next time are already set.
        if (n == 1) {
            lastDuringWait = svc.GetLastSyncTime();
            nextDuringWait = svc.GetNextSyncTime();
            EXPECT_EQ(svc.GetState(), SyncState::Running);
            EXPECT_EQ(svc.GetFolder(), "K:\\Mail\\Inbox");
            svc.Stop();
        }
    });
    EXPECT_EQ(svc.Run(), 1);
    // The time kept is the pass end less 31 minutes, 14:00 - 0:31 = 13:29, and the next time is
    // that plus 600 s.
    EXPECT_EQ(lastDuringWait, At(13, 29));
    EXPECT_EQ(nextDuringWait, At(13, 39)); // earlier than now
    EXPECT_EQ(svc.GetState(), SyncState::WaitingOk);

    ASSERT_EQ(feed.keys.writes.size(), 1u);
    // Exchange accounts write under the folder path with its backslashes turned to colons and the
    // suffix 2; the text is the time in %Y%m%d%H%M%S form, in UTC here.
    EXPECT_EQ(feed.keys.writes[0].first, "Software\\Kestrune\\mobile\\mailsync\\:Mail:Inbox\\2");
    EXPECT_EQ(feed.keys.writes[0].second, "20091225132900");
    EXPECT_TRUE(log.Has("INFO: EXCHANGE Last sync time of 20091225132900"));
}

TEST_F(Schedule, ExchangeLogsOnForEveryPassAndStopWaitsOutTheInterval) {
    ExchangeSync svc(env, "\\Mail", 60, Mail(0));
    ASSERT_TRUE(svc.Init()); // the manager's logon, used by the first pass
    EXPECT_EQ(feed.store.logons, 1);
    // Stop early in the second wait: that wait still runs to its end.
    feed.clock.OnSleep([&](unsigned n) {
        // Each wait is 60 one-second sleeps, so sleep 65 falls five seconds into the second wait.
        if (n == 65)
            svc.Stop();
    });
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_EQ(feed.store.jobs.size(), 2u);
    EXPECT_EQ(feed.store.logons, 2);  // the second pass logged on anew
    EXPECT_EQ(feed.store.logoffs, 2); // each pass closed its logon
    // Two full waits of 60 sleeps each: the stop only takes effect once the second wait has run
    // out.
    EXPECT_EQ(feed.clock.Sleeps(), std::vector<unsigned>(120, 1000u));
}

TEST_F(Schedule, ExchangeEndsQuietlyWhenItsFolderIsGone) {
    ExchangeSync svc(env, "\\Mail", 60, Mail(0));
    feed.clock.OnSleep([&](unsigned n) {
        // Sleep 60 ends the first wait, so the folder is gone when the second pass would start.
        if (n == 60)
            feed.missingFolders.insert("K:\\Mail");
    });
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_EQ(feed.store.jobs.size(), 1u);
    // A missing folder ends the loop without moving the state to Stopped.
    EXPECT_EQ(svc.GetState(), SyncState::WaitingOk);
}

TEST_F(Schedule, Pop3MakesOnePassWaitsOneIntervalAndEnds) {
    MailFeedAccount a = Mail(At(11, 0));
    a.protocol = MailProtocol::Pop3;
    Pop3Sync svc(env, "\\Mail\\Inbox", 60, a);
    // With no stop requested, a POP3 service still returns after one pass and one wait.
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_EQ(feed.component.pop3Calls.size(), 1u);
    EXPECT_EQ(feed.clock.Sleeps(), std::vector<unsigned>(60, 1000u));
    EXPECT_EQ(svc.GetState(), SyncState::Stopped);
    ASSERT_EQ(feed.keys.writes.size(), 1u);
    // POP3 accounts take the suffix 1 where Exchange takes 2.
    EXPECT_EQ(feed.keys.writes[0].first, "Software\\Kestrune\\mobile\\mailsync\\:Mail:Inbox\\1");
    // The clock stays at 12:00 through the pass, so the time written is 12:00 - 0:31 = 11:29.
    const std::vector<std::string> expected = {
        "INFO: POP3 Created sync process...",
        "INFO: POP3 Syncing messages...",
        "INFO: POP3 Starting Synchronization",
        "INFO: POP3 Last sync time of 20091225112900",
        "INFO: POP3 Finished.",
    };
    EXPECT_EQ(log.Messages(), expected);
}

TEST_F(Schedule, Pop3EndsWithinOneSecondOfStop) {
    MailFeedAccount a = Mail(0);
    a.protocol = MailProtocol::Pop3;
    Pop3Sync svc(env, "\\Mail", 28800, a);
    feed.clock.OnSleep([&](unsigned n) {
        // Unlike Exchange, the POP3 wait checks the stop flag after each one-second sleep, so an
        // eight-hour interval ends after three sleeps.
        if (n == 3)
            svc.Stop();
    });
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_EQ(feed.clock.Sleeps().size(), 3u);
    EXPECT_EQ(svc.GetState(), SyncState::Stopped);
}

TEST_F(Schedule, Pop3WithoutItsFolderMakesNoPassAndNoWait) {
    MailFeedAccount a = Mail(0);
    a.protocol = MailProtocol::Pop3;
    Pop3Sync svc(env, "\\Mail", 60, a);
    // Folders are checked by their full path with the drive prefix, here K:.
    feed.missingFolders.insert("K:\\Mail");
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_TRUE(feed.component.pop3Calls.empty());
    EXPECT_TRUE(feed.clock.Sleeps().empty());
    EXPECT_EQ(svc.GetState(), SyncState::Stopped);
}

TEST_F(Schedule, NoDriveLetterEndsEveryServiceAtOnce) {
    // Without a drive letter, each Run returns 0 before touching the store, the component or the
    // clock, and the folder keeps its plain form.
    feed.drive.reset();
    MailFeedAccount p = Mail(0);
    p.protocol = MailProtocol::Pop3;
    ExchangeSync ex(env, "\\Mail", 60, Mail(0));
    Pop3Sync pop(env, "\\Mail", 60, p);
    GImageSync img(env, "\\Pics", 60, ImageFeedAccount{});
    EXPECT_EQ(ex.Run(), 0);
    EXPECT_EQ(pop.Run(), 0);
    EXPECT_EQ(img.Run(), 0);
    EXPECT_TRUE(feed.store.jobs.empty());
    EXPECT_TRUE(feed.component.pop3Calls.empty());
    EXPECT_TRUE(feed.component.imageCalls.empty());
    EXPECT_TRUE(feed.clock.Sleeps().empty());
    EXPECT_EQ(ex.GetFolder(), "\\Mail");
}

TEST_F(Schedule, ImageWaitFollowsTheWallClock) {
    struct Case {
        const char* name;
        std::int64_t jump; // clock change at the 5th sleep of the first wait
        // The expected count is the 600 s interval as one-second sleeps, cut short only when the
        // clock jumps past the next sync time; a jump back does not lengthen the wait.
        std::size_t sleepsInFirstWait;
    } cases[] = {
        {"steady clock", 0, 600},
        {"clock set forward", 3600, 5},
        {"clock set back", -3600, 600},
    };
    for (const auto& c : cases) {
        // Each case gets its own FakeFeed so that sleeps and calls do not carry over from the
        // previous case.
        FakeFeed f(At(12, 0));
        auto e = f.Environment();
        GImageSync svc(e, "\\Pics", 600, ImageFeedAccount{});
        // An image service reports no next sync time until a pass has run.
        EXPECT_EQ(svc.GetNextSyncTime(), 0) << c.name;
        std::int64_t next = 0;
        std::size_t firstWait = 0;
        f.clock.OnSleep([&](unsigned n) {
            if (n == 1) {
                next = svc.GetNextSyncTime();
                // Stopping at sleep 1 leaves exactly one wait, so the last sleep number seen is
                // that wait's length.
                svc.Stop();
            }
            if (n == 5 && c.jump)
                f.clock.Set(f.clock.Now() + c.jump);
            firstWait = n;
        });
        EXPECT_EQ(svc.Run(), 1) << c.name;
        EXPECT_EQ(next, At(12, 10)) << c.name;
        EXPECT_EQ(firstWait, c.sleepsInFirstWait) << c.name;
        EXPECT_EQ(f.component.imageCalls.size(), 1u) << c.name;
    }
}

TEST_F(Schedule, ImageRunsAgainAfterEachWaitHoweverLongThePass) {
    GImageSync svc(env, "\\Pics", 60, ImageFeedAccount{});
    int passes = 0;
    feed.component.onCall = [&] {
        ++passes;
        // Each pass ends an hour after it began, already well past its 60 s interval.
        feed.clock.Set(feed.clock.Now() + 3600); // a slow pass
        if (passes == 3)
            svc.Stop();
    };
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_EQ(passes, 3);
    // This is still three full waits of 60 sleeps: the wait is not counted from the slow pass's
    // start, and the wait after the stop also runs out.
    EXPECT_EQ(feed.clock.Sleeps().size(), 180u);
    ASSERT_EQ(feed.keys.writes.size(), 3u);
    // Image accounts write under gimagesync with no numeric suffix.
    EXPECT_EQ(feed.keys.writes[0].first, "Software\\Kestrune\\mobile\\gimagesync\\:Pics");
}

TEST_F(Schedule, WriteBackToADeletedAccountWritesAndLogsNothing) {
    MailFeedAccount a = Mail(0);
    a.protocol = MailProtocol::Pop3;
    Pop3Sync svc(env, "\\Mail\\Inbox", 60, a);
    // A deleted key makes writeSyncTime return false.
    feed.keys.deleted.insert("Software\\Kestrune\\mobile\\mailsync\\:Mail:Inbox\\1");
    EXPECT_EQ(svc.Run(), 1);
    EXPECT_TRUE(feed.keys.writes.empty());
    for (const auto& m : log.Messages())
        EXPECT_EQ(m.find("Last sync time"), std::string::npos) << m;
    // The service itself still moves on.
    EXPECT_EQ(svc.GetLastSyncTime(), At(12, 0) - 31 * 60);
}
