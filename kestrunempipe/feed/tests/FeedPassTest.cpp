// The POP3 and image passes of the services through the real feed
// component, against a POP3 server on 127.0.0.1 and a local album: the
// state and log lines each outcome gives, mails and images landing once in
// the service's folder, and the password kept out of every file written.
#include "kestrunempipe/feed/FeedComponentLayer.h"
#include "kestrunempipe/sync/GImageSync.h"
#include "kestrunempipe/sync/Pop3Sync.h"
#include "kestrunempipe/testing/FakeFeed.h"
#include "kestrunempipe/testing/LogCapture.h"
#include "platform/feed/FeedModule.h"
#include "platform/feed/FeedSettings.h"
#include "platform/feed/testing/LoopbackPop3Server.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace kestrune;
using namespace kestrune::mpipe;
using namespace kestrune::mpipe::testing;
using namespace kestrune::paths::testing;
namespace fs = std::filesystem;
using kestrune::feed::testing::LoopbackPop3Server;

namespace {

constexpr std::int64_t kChristmas1430 = 1261751400; // 2009-12-25 14:30:00 UTC
constexpr char kPassword[] = "pa55-w0rd-xyz";

// Writes a string value under the feed settings key of HKEY_CURRENT_USER, creating the key when
// needed. A failing ASSERT here ends only this helper, not the calling test.
void SetPlatformValue(const char* name, const std::string& value) {
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, feed::kFeedSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetString(name, value), ERROR_SUCCESS);
}

// Counts the regular files directly in dir, not those in subfolders.
std::size_t CountFiles(const std::string& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.is_regular_file();
    return n;
}

// Whether any file below dir holds text.
bool AnyFileHolds(const std::string& dir, const std::string& text) {
    // Each regular file is read whole in binary mode and searched for the text as a plain
    // substring.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in), {}};
        if (data.find(text) != std::string::npos)
            return true;
    }
    return false;
}

class FeedPass : public ::testing::Test {
protected:
    // Members are built in declaration order: root comes first, so the log and the folder paths
    // below can lie inside it.
    TempRoot root;
    ScopedTimeZone tz{"UTC"};
    LogCapture log{root.path()};
    // The fake clock starts one day after the accounts' last sync time.
    FakeFeed fake{kChristmas1430 + 86400};
    std::shared_ptr<SyncEnvironment> env = fake.Environment();
    std::string drive = root.path() + "/drive";
    std::string inbox = drive + "/Mail/Inbox";
    std::string pics = drive + "/Pics";

    void SetUp() override {
        fs::create_directories(inbox);
        fs::create_directories(pics);
        // K: maps to the drive folder, so the services' folders such as \Mail\Inbox resolve to
        // inbox and pics.
        ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
        // The phone answer follows fake.phoneConnected at each query: S_OK when it is set, E_FAIL
        // otherwise.
        InstallFeedCalls(*env, [this] { return fake.phoneConnected ? S_OK : E_FAIL; });
    }

    MailFeedAccount Pop3Account(const LoopbackPop3Server& server, const char* password) {
        MailFeedAccount a;
        a.protocol = MailProtocol::Pop3;
        // Mail dated earlier than this time is not fetched, as the first test checks.
        a.lastSyncTime = kChristmas1430;
        a.server = "127.0.0.1";
        a.port = static_cast<std::uint32_t>(server.Port());
        a.account = "jane";
        a.password = FeedPassword::FromText(password);
        return a;
    }

    // One POP3 service run from start to end.
    SyncState RunPop3(const MailFeedAccount& account) {
        Pop3Sync svc(env, "\\Mail\\Inbox", 60, account);
        std::optional<SyncState> after;
        // Only the state at the first sleep is kept. The callback is cleared after Run so it holds
        // no reference to svc past its life, and a run that never sleeps reports Running.
        fake.clock.OnSleep([&](unsigned) {
            if (!after)
                after = svc.GetState();
        });
        svc.Run();
        fake.clock.OnSleep(nullptr);
        return after.value_or(SyncState::Running);
    }
};

// Builds a minimal message with CRLF line ends: the headers, a blank line and a one-line body.
std::string Mail(const std::string& subject, const std::string& date) {
    return "From: Jane <jane@example.org>\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\n\r\nBody of " + subject + "\r\n";
}

} // namespace

TEST_F(FeedPass, Pop3MailLandsOnceInTheServiceFolder) {
    LoopbackPop3Server server("jane", kPassword);
    ASSERT_TRUE(server.Ok());
    server.AddMail("u1", Mail("Before", "Fri, 25 Dec 2009 09:00:00 +0000"));
    server.AddMail("u2", Mail("After", "Fri, 25 Dec 2009 15:00:00 +0000"));

    // Before is dated earlier than the last sync time and After later, so only After is expected
    // to land, in a file named by its date and subject.
    EXPECT_EQ(RunPop3(Pop3Account(server, kPassword)), SyncState::WaitingOk);
    EXPECT_EQ(CountFiles(inbox), 1u); // the account starts at its last sync time
    EXPECT_TRUE(fs::exists(inbox + "/2009-12-25 15.00.00 After.eml"));
    EXPECT_TRUE(log.Has("INFO: POP3 Syncing messages..."));
    EXPECT_TRUE(log.Has("INFO: POP3 Starting Synchronization"));
    EXPECT_TRUE(log.Has("INFO: POP3 Finished."));
    // One key write follows the successful pass; its path is built from the folder, with the
    // backslashes turned into colons.
    ASSERT_EQ(fake.keys.writes.size(), 1u);
    EXPECT_EQ(fake.keys.writes[0].first, "Software\\Kestrune\\mobile\\mailsync\\:Mail:Inbox\\1");

    // The next start fetches nothing new.
    server.AddMail("u3", Mail("Later", "Sat, 26 Dec 2009 08:00:00 +0000"));
    EXPECT_EQ(RunPop3(Pop3Account(server, kPassword)), SyncState::WaitingOk);
    EXPECT_EQ(CountFiles(inbox), 2u);
    // Two retrievals over both runs, with two files landed, mean no mail was fetched twice and
    // Before was never fetched.
    EXPECT_EQ(server.RetrieveCount(), 2);

    // The whole temporary root, log included, is searched for the password.
    EXPECT_FALSE(AnyFileHolds(root.path(), kPassword));
}

TEST_F(FeedPass, Pop3LogonAndServerErrorsShowInTheStateAndLoseNothing) {
    LoopbackPop3Server server("jane", kPassword);
    server.AddMail("u1", Mail("One", "Sat, 26 Dec 2009 09:00:00 +0000"));
    server.AddMail("u2", Mail("Two", "Sat, 26 Dec 2009 10:00:00 +0000"));

    // With a wrong password the pass shows the logon error and writes nothing.
    EXPECT_EQ(RunPop3(Pop3Account(server, "wrong")), SyncState::WaitingLogonError);
    EXPECT_TRUE(log.Has("INFO: POP3 Starting Synchronization"));
    EXPECT_EQ(CountFiles(inbox), 0u);

    // Retrieving u2 fails, so the pass shows an error, but One still lands.
    server.FailRetrieveOf("u2");
    EXPECT_EQ(RunPop3(Pop3Account(server, kPassword)), SyncState::WaitingError);
    EXPECT_EQ(CountFiles(inbox), 1u);

    // An empty id ends the failing, and the next pass brings Two without a second copy of One.
    server.FailRetrieveOf("");
    EXPECT_EQ(RunPop3(Pop3Account(server, kPassword)), SyncState::WaitingOk);
    EXPECT_EQ(CountFiles(inbox), 2u);

    // No server: an error.
    MailFeedAccount gone = Pop3Account(server, kPassword);
    {
        // The server ends with this block, so nothing listens on its port any more.
        LoopbackPop3Server closed("jane", kPassword);
        gone.port = static_cast<std::uint32_t>(closed.Port());
    }
    EXPECT_EQ(RunPop3(gone), SyncState::WaitingError);
    EXPECT_EQ(CountFiles(inbox), 2u);
    EXPECT_FALSE(AnyFileHolds(root.path(), kPassword));
    // The wrong password tried earlier must not have been written either.
    EXPECT_FALSE(AnyFileHolds(root.path(), "wrong"));
}

// Stop while the server holds its answer to a fetch: the service ends
// within moments (not at the component's deadline), shows Stopped, keeps
// the mail fetched before and leaves the last sync time where it was; the
// next start brings the rest.
TEST_F(FeedPass, StopEndsAPop3FetchTheServerHolds) {
    using namespace std::chrono;
    std::unique_ptr<Pop3Sync> svc;
    // Declared before the server, so that a service still held when a check
    // fails is freed by the server's end before the future waits for it.
    std::future<int> run;
    LoopbackPop3Server server("jane", kPassword);
    ASSERT_TRUE(server.Ok());
    server.AddMail("a", Mail("First", "Sat, 26 Dec 2009 08:00:00 +0000"));
    server.AddMail("b", Mail("Held", "Sat, 26 Dec 2009 09:00:00 +0000"));
    server.AddMail("c", Mail("Last", "Sat, 26 Dec 2009 10:00:00 +0000"));
    server.HoldRetrieveOf("b");
    svc = std::make_unique<Pop3Sync>(env, "\\Mail\\Inbox", 60, Pop3Account(server, kPassword));
    // Run goes to its own thread so that Stop can be called while the fetch is held.
    run = std::async(std::launch::async, [&svc] { return svc->Run(); });
    const auto held = [&] {
        const auto commands = server.Commands();
        return std::find(commands.begin(), commands.end(), "RETR 2") != commands.end();
    };
    // Waits up to 2000 × 10 ms = 20 s for the second mail's RETR to reach the server.
    for (int i = 0; i < 2000 && !held(); ++i)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_TRUE(held());

    const auto start = steady_clock::now();
    svc->Stop();
    // Stop changes the state at once, before the run thread has ended.
    EXPECT_EQ(svc->GetState(), SyncState::Stopped);
    ASSERT_EQ(run.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_LT(steady_clock::now() - start, seconds(10)); // the deadline is 1800 s
    EXPECT_EQ(run.get(), 1);
    EXPECT_EQ(svc->GetState(), SyncState::Stopped);
    EXPECT_EQ(CountFiles(inbox), 1u);
    EXPECT_TRUE(fs::exists(inbox + "/2009-12-26 08.00.00 First.eml"));
    EXPECT_TRUE(fake.keys.writes.empty());
    EXPECT_EQ(svc->GetLastSyncTime(), kChristmas1430);

    // Releasing the hold lets the next run fetch b and c.
    server.HoldRetrieveOf("");
    EXPECT_EQ(RunPop3(Pop3Account(server, kPassword)), SyncState::WaitingOk);
    EXPECT_EQ(CountFiles(inbox), 3u);
    EXPECT_EQ(server.RetrieveCount(), 4); // the held one twice, the others once
}

TEST_F(FeedPass, ImagesOfTheAlbumLandOnceInTheServiceFolder) {
    // The album folder has one subfolder per user account, and the platform value below points the
    // component at it.
    const std::string albums = root.path() + "/albums";
    fs::create_directories(albums + "/jane");
    std::ofstream(albums + "/jane/tree.jpg") << "TREE";
    SetPlatformValue(feed::kFeedAlbumFolderValue, albums);
    ImageFeedAccount account;
    account.userAccount = "jane";
    account.password = FeedPassword::FromText(kPassword);
    // Two passes with fresh services run over the same folder; the file count after them shows the
    // image landed once.
    for (int pass = 0; pass < 2; ++pass) {
        GImageSync svc(env, "\\Pics", 60, account);
        SyncState after = SyncState::Running;
        fake.clock.OnSleep([&](unsigned) {
            after = svc.GetState();
            svc.Stop();
        });
        svc.Run();
        EXPECT_EQ(after, SyncState::WaitingOk);
    }
    EXPECT_EQ(CountFiles(pics), 1u);
    EXPECT_TRUE(fs::exists(pics + "/tree.jpg"));
    EXPECT_TRUE(log.Has("INFO: GIMAGE Last sync time of 20091226140000"));

    account.userAccount = "john"; // no album of that name
    GImageSync svc(env, "\\Pics", 60, account);
    SyncState after = SyncState::Running;
    fake.clock.OnSleep([&](unsigned) {
        after = svc.GetState();
        svc.Stop();
    });
    svc.Run();
    EXPECT_EQ(after, SyncState::WaitingLogonError);
}

TEST_F(FeedPass, AMissingComponentIsOneLogLineAndNoWriteBack) {
    // The module value names a file that does not exist, so creating the component fails for both
    // services.
    SetPlatformValue(feed::kFeedModuleValue, root.path() + "/libkestrunefeed-missing.so");
    LoopbackPop3Server server("jane", kPassword);
    Pop3Sync pop(env, "\\Mail\\Inbox", 60, Pop3Account(server, kPassword));
    pop.Run();
    ImageFeedAccount account;
    account.userAccount = "jane";
    GImageSync img(env, "\\Pics", 60, account);
    // Only the image service gets a Stop at its sleep here; the POP3 run above returns by itself.
    fake.clock.OnSleep([&](unsigned) { img.Stop(); });
    img.Run();
    EXPECT_TRUE(log.Has("ERROR: POP3 Cannot create communication layer."));
    EXPECT_TRUE(log.Has("FATAL: GIMAGE Cannot create communication layer."));
    EXPECT_FALSE(log.Has("INFO: POP3 Starting Synchronization"));
    EXPECT_TRUE(fake.keys.writes.empty());
    EXPECT_EQ(pop.GetLastSyncTime(), kChristmas1430);
    // No logins, because creation fails before any contact with the server.
    EXPECT_EQ(server.Logins(), 0);
}
