// The POP3 feed against a POP3 server on 127.0.0.1 started by each test:
// mails land once and stay on the server, a bad login or a server error
// loses nothing, outside subjects stay inside the folder, TLS servers are
// accepted only when their certificate is trusted, hostile servers
// neither hold a pass past its deadline nor fill the disk, and a stop ends a
// pass a server holds at once.
#include "platform/feed/Pop3Feed.h"
#include "platform/feed/FeedComponent.h"
#include "platform/feed/FeedModule.h"
#include "platform/feed/FeedSettings.h"
#include "platform/feed/testing/LoopbackPop3Server.h"
#include "platform/feed/testing/TestCert.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"
#include "platform/registry/RegKey.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <thread>

using namespace kestrune;
using namespace kestrune::feed;
using namespace kestrune::feed::testing;
namespace fs = std::filesystem;
using Tls = LoopbackPop3Server::Tls;

namespace {

constexpr std::int64_t kNow = 1261900000; // 2009-12-27

std::string Mail(const std::string& subject, const std::string& date,
                 const std::string& body = "Hello.\r\n") {
    return "From: Jane Doe <jane@example.org>\r\nTo: bob@example.org\r\nSubject: " + subject +
           "\r\nDate: " + date + "\r\nMessage-ID: <" +
           std::to_string(std::hash<std::string>{}(subject)) + "@example.org>\r\n\r\n" + body;
}

// Name -> content of every file in dir.
std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return out;
}

// Every path below top, leaving out the folder skip and the state folder.
std::set<std::string> PathsOutside(const std::string& top, const std::string& skip) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string p = it->path().string();
        if (p == skip || p == top + "/state") {
            it.disable_recursion_pending();
            continue;
        }
        out.insert(p);
    }
    return out;
}

class Pop3Feed : public ::testing::Test {
protected:
    paths::testing::TempRoot root;
    std::string drive = root.MakeDir("drive");
    std::string inbox = root.MakeDir("drive/Mail/Inbox");

    paths::testing::ScopedTimeZone tz{"UTC"};

    void SetUp() override { ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive)); }

    // For a pass under a fresh state folder the caller holds: the drive
    // letter defined there and an empty inbox.
    void StartAfresh() {
        ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
        fs::remove_all(inbox);
        fs::create_directories(inbox);
    }

    Pop3FeedJob Job(const LoopbackPop3Server& server, const std::string& password = "s3cret") {
        Pop3FeedJob job;
        job.server = "127.0.0.1";
        job.port = server.Port();
        job.account = "jane";
        job.password = password;
        job.localFolder = "K:\\Mail\\Inbox";
        job.lastSyncTime = "19700101000000";
        return job;
    }
};

} // namespace

TEST_F(Pop3Feed, MailsLandOnceAndStayOnTheServer) {
    LoopbackPop3Server server("jane", "s3cret");
    ASSERT_TRUE(server.Ok());
    const std::string first = Mail("=?UTF-8?B?R3LDvMOfZQ==?=", "Fri, 25 Dec 2009 14:30:05 +0000",
                                   "Line one\r\n.dotted line\r\n..two dots\r\n");
    const std::string second = Mail("Plan", "Sat, 26 Dec 2009 09:00:00 +0000");
    server.AddMail("uid-1", first);
    server.AddMail("uid-2", second);

    Pop3FeedOutcome out = RunPop3Feed(Job(server), kNow);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.landed, 2u);
    const auto files = Files(inbox);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files.at("2009-12-25 14.30.05 Gr\xC3\xBC\xC3\x9F"
                       "e.eml"),
              first);
    EXPECT_EQ(files.at("2009-12-26 09.00.00 Plan.eml"), second);

    // The second pass fetches nothing; a new mail is fetched alone.
    out = RunPop3Feed(Job(server), kNow);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.landed, 0u);
    EXPECT_EQ(server.RetrieveCount(), 2);
    server.AddMail("uid-3", Mail("Third", "Sun, 27 Dec 2009 08:00:00 +0000"));
    out = RunPop3Feed(Job(server), kNow);
    EXPECT_EQ(out.landed, 1u);
    EXPECT_EQ(server.RetrieveCount(), 3);
    EXPECT_EQ(Files(inbox).size(), 3u);

    const auto commands = server.Commands();
    EXPECT_TRUE(std::none_of(commands.begin(), commands.end(),
                             [](const std::string& c) { return c.starts_with("DELE"); }));
}

TEST_F(Pop3Feed, TheFirstPassStartsAtTheLastSyncTime) {
    for (bool top : {true, false}) {
        paths::testing::TempRoot fresh; // a new state folder: a first pass again
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        LoopbackPop3Server server("jane", "s3cret");
        if (!top)
            server.DisableTop();
        server.AddMail("old", Mail("Old", "Thu, 24 Dec 2009 10:00:00 +0000"));
        server.AddMail("new", Mail("New", "Sat, 26 Dec 2009 10:00:00 +0000"));
        server.AddMail("undated", "Subject: Undated\r\n\r\nno date\r\n");
        Pop3FeedJob job = Job(server);
        job.lastSyncTime = "20091225143000";
        Pop3FeedOutcome out = RunPop3Feed(job, kNow);
        EXPECT_EQ(out.result, 0) << top;
        EXPECT_EQ(out.landed, 2u) << top;
        const auto files = Files(inbox);
        EXPECT_TRUE(files.count("2009-12-26 10.00.00 New.eml")) << top;
        EXPECT_TRUE(files.count("2009-12-27 07.46.40 Undated.eml")) << top;

        // Later passes take every mail they have not taken, whatever its date.
        server.AddMail("late", Mail("Late", "Mon, 21 Dec 2009 10:00:00 +0000"));
        out = RunPop3Feed(job, kNow);
        EXPECT_EQ(out.landed, 1u) << top;
        EXPECT_TRUE(Files(inbox).count("2009-12-21 10.00.00 Late.eml")) << top;
    }
}

TEST_F(Pop3Feed, ABadLoginIsALogonErrorAndTakesNothing) {
    LoopbackPop3Server server("jane", "s3cret");
    server.AddMail("old", Mail("Old", "Thu, 24 Dec 2009 10:00:00 +0000"));
    server.AddMail("new", Mail("New", "Sat, 26 Dec 2009 10:00:00 +0000"));
    Pop3FeedJob job = Job(server, "wrong");
    job.lastSyncTime = "20091225143000";
    Pop3FeedOutcome out = RunPop3Feed(job, kNow);
    EXPECT_EQ(out.result, 2);
    EXPECT_TRUE(Files(inbox).empty());
    // The right password later still starts at the last sync time of the
    // first attempt, though the failed pass has moved the account's on.
    job.password = "s3cret";
    job.lastSyncTime = "20091227000000";
    out = RunPop3Feed(job, kNow);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(Files(inbox).size(), 1u);
}

TEST_F(Pop3Feed, AServerErrorKeepsWhatLandedAndTheRestComesNextTime) {
    LoopbackPop3Server server("jane", "s3cret");
    server.AddMail("a", Mail("A", "Fri, 25 Dec 2009 10:00:00 +0000"));
    server.AddMail("b", Mail("B", "Fri, 25 Dec 2009 11:00:00 +0000"));
    server.AddMail("c", Mail("C", "Fri, 25 Dec 2009 12:00:00 +0000"));
    server.FailRetrieveOf("b");
    Pop3FeedOutcome out = RunPop3Feed(Job(server), kNow);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.landed, 1u);
    server.FailRetrieveOf("");
    out = RunPop3Feed(Job(server), kNow);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.landed, 2u);
    const auto files = Files(inbox);
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(files.count("2009-12-25 10.00.00 A.eml"));

    // No server at all: an error, nothing changes.
    const int port = server.Port();
    Pop3FeedJob job = Job(server);
    {
        LoopbackPop3Server gone("jane", "s3cret");
        job.port = gone.Port();
    }
    EXPECT_NE(job.port, port);
    EXPECT_EQ(RunPop3Feed(job, kNow).result, 1);
    // A folder that is not there: an error, and the mails wait on the server.
    server.AddMail("d", Mail("D", "Fri, 25 Dec 2009 13:00:00 +0000"));
    job = Job(server);
    job.localFolder = "K:\\Mail\\Gone";
    EXPECT_EQ(RunPop3Feed(job, kNow).result, 1);
    EXPECT_EQ(RunPop3Feed(Job(server), kNow).landed, 1u);
}

TEST_F(Pop3Feed, SubjectsFromOutsideStayInsideTheFolder) {
    LoopbackPop3Server server("jane", "s3cret");
    const char* subjects[] = {"../../../../escape",
                              "..\\..\\escape",
                              "..",
                              "",
                              "a/b\\c",
                              "=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fescape?="};
    int n = 0;
    for (const char* s : subjects)
        server.AddMail("m" + std::to_string(++n), Mail(s, "Fri, 25 Dec 2009 10:00:00 +0000"));
    const auto before = PathsOutside(root.path(), inbox);
    Pop3FeedOutcome out = RunPop3Feed(Job(server), kNow);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.landed, 6u);
    const auto files = Files(inbox);
    EXPECT_EQ(files.size(), 6u);
    for (const auto& [name, text] : files)
        EXPECT_TRUE(name.starts_with("2009-12-25 10.00.00 ")) << name;
    EXPECT_TRUE(files.count("2009-12-25 10.00.00 escape.eml"));
    EXPECT_TRUE(files.count("2009-12-25 10.00.00 (no subject).eml"));
    EXPECT_EQ(PathsOutside(root.path(), inbox), before);
    EXPECT_FALSE(fs::exists(drive + "/escape.eml"));
}

TEST_F(Pop3Feed, TlsServersAreTakenOnlyWithATrustedCertificate) {
    TestCert cert;
    ASSERT_TRUE(MakeSelfSignedCert(root.MakeDir("tls"), cert)) << "openssl req failed";
    for (Tls tls : {Tls::Implicit, Tls::Stls}) {
        LoopbackPop3Server server("jane", "s3cret", tls, cert.certFile, cert.keyFile);
        ASSERT_TRUE(server.Ok());
        server.AddMail("t1", Mail("Secure", "Fri, 25 Dec 2009 10:00:00 +0000"));
        Pop3FeedJob job = Job(server);
        if (tls == Tls::Implicit)
            job.server = "pop3s://127.0.0.1";

        // Not trusted: refused before any password is sent.
        Pop3FeedOutcome out = RunPop3Feed(job, kNow);
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.landed, 0u);
        EXPECT_EQ(server.Logins(), 0);
        EXPECT_EQ(server.PlainPasswords(), 0);

        // Trusted through the CA setting: fetched over TLS.
        job.caFile = cert.certFile;
        out = RunPop3Feed(job, kNow);
        EXPECT_EQ(out.result, 0) << int(tls);
        EXPECT_EQ(out.landed, 1u);
        EXPECT_EQ(server.Logins(), 1);
        EXPECT_EQ(server.PlainPasswords(), 0);
        fs::remove_all(inbox);
        fs::create_directories(inbox);
        fs::remove_all(root.path() + "/state/feed");
    }
}

// Hostile servers: one trickling a mail out, one going silent after the
// listing, one sending a mail that never ends. Each pass ends by its
// deadline (or at the size limit) as an error, keeps what landed, and the
// next pass against a well-behaved server brings the rest, each mail once.
TEST_F(Pop3Feed, HostileServersCannotHoldAPassOrFillTheDisk) {
    using namespace std::chrono;
    struct Case {
        const char* name;
        std::function<void(LoopbackPop3Server&, bool hostile)> play;
        unsigned landed;   // in the hostile pass
        unsigned tooLarge; // in the hostile pass
        bool outOfTime;
        // What the outcome says ended the pass when no bound did (a part).
        const char* failure = "";
        seconds silenceLimit{60};
    };
    const Case cases[] = {
        {"trickle during RETR",
         [](LoopbackPop3Server& s, bool on) {
             s.TrickleRetrieveOf(on ? "b" : "", 4, milliseconds(50));
         },
         1, 0, true},
        {"silent after UIDL", [](LoopbackPop3Server& s, bool on) { s.GoSilentAfterUidl(on); }, 0, 0,
         true},
        // Silent for longer than a server may be, well before the deadline:
        // the silence ended the pass, not the deadline.
        {"silent after UIDL, short silence limit",
         [](LoopbackPop3Server& s, bool on) { s.GoSilentAfterUidl(on); }, 0, 0, false,
         "response timeout", seconds(1)},
        {"endless message",
         [](LoopbackPop3Server& s, bool on) { s.EndlessRetrieveOf(on ? "b" : ""); }, 2, 1, false},
    };
    const std::string body(2000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paths::testing::TempRoot fresh; // its own state folder
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        LoopbackPop3Server server("jane", "s3cret");
        ASSERT_TRUE(server.Ok());
        server.AddMail("a", Mail("A", "Fri, 25 Dec 2009 10:00:00 +0000", body + "\r\n"));
        server.AddMail("b", Mail("B", "Fri, 25 Dec 2009 11:00:00 +0000", body + "\r\n"));
        server.AddMail("c", Mail("C", "Fri, 25 Dec 2009 12:00:00 +0000", body + "\r\n"));
        Pop3FeedJob job = Job(server);
        job.lastSyncTime = ""; // every mail is wanted, none looked at first
        c.play(server, true);
        // Short where the deadline is what ends the pass; else ample, so that
        // a loaded machine cannot turn the size limit's case into a timeout.
        job.deadline = c.outOfTime ? milliseconds(1500) : milliseconds(30000);
        job.messageLimit = 64 * 1024;
        job.silenceLimit = c.silenceLimit;
        const auto start = steady_clock::now();
        Pop3FeedOutcome out = RunPop3Feed(job, kNow);
        const auto took = steady_clock::now() - start;
        EXPECT_EQ(out.result, 1);
        EXPECT_EQ(out.landed, c.landed);
        EXPECT_EQ(out.tooLarge, c.tooLarge);
        EXPECT_EQ(out.outOfTime, c.outOfTime);
        if (*c.failure == '\0')
            EXPECT_EQ(out.failure, "");
        else
            EXPECT_NE(out.failure.find(c.failure), std::string::npos) << out.failure;
        // Bounded by the deadline (with room for a loaded machine), however
        // the server goes on.
        EXPECT_LT(took, seconds(12));
        EXPECT_EQ(Files(inbox).size(), c.landed);
        for (const auto& [name, text] : Files(inbox))
            EXPECT_LE(text.size(), job.messageLimit) << name;
        // The never-ending mail was given up near the limit, not after
        // gigabytes (socket buffers let a few megabytes more through).
        EXPECT_LT(server.RetrievedBytes(), std::size_t(64) << 20);

        // A pass with the mail still too large tries it again and fetches
        // nothing twice.
        if (c.tooLarge != 0) {
            out = RunPop3Feed(job, kNow);
            EXPECT_EQ(out.result, 1);
            EXPECT_EQ(out.landed, 0u);
            EXPECT_EQ(out.tooLarge, c.tooLarge);
        }
        c.play(server, false);
        job.deadline = seconds(60);
        job.silenceLimit = seconds(60);
        out = RunPop3Feed(job, kNow);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.landed, 3 - c.landed);
        const auto files = Files(inbox);
        EXPECT_EQ(files.size(), 3u);
        for (const char* name : {"2009-12-25 10.00.00 A.eml", "2009-12-25 11.00.00 B.eml",
                                 "2009-12-25 12.00.00 C.eml"})
            EXPECT_TRUE(files.count(name)) << name;
    }
}

// A stop asked for from another thread ends a pass that a server holds
// (an answer that never comes, over plain POP3 or TLS) long before its
// deadline, or a pass not yet begun before it logs in. What landed stays,
// the connection is closed (the server, which serves one connection at a
// time, takes the next pass), and that pass brings the rest, each mail once.
TEST_F(Pop3Feed, AStopEndsAHeldPassAtOnceAndKeepsWhatLanded) {
    using namespace std::chrono;
    TestCert cert;
    ASSERT_TRUE(MakeSelfSignedCert(root.MakeDir("tls"), cert)) << "openssl req failed";
    struct Case {
        const char* name;
        Tls tls;
        std::function<void(LoopbackPop3Server&, bool hostile)> play;
        const char* stopAfter; // the command the stop waits for; nullptr: stop first
        unsigned landed;
    };
    const Case cases[] = {
        {"held RETR", Tls::None,
         [](LoopbackPop3Server& s, bool on) { s.HoldRetrieveOf(on ? "b" : ""); }, "RETR 2", 1},
        {"held RETR over STLS", Tls::Stls,
         [](LoopbackPop3Server& s, bool on) { s.HoldRetrieveOf(on ? "b" : ""); }, "RETR 2", 1},
        {"silent after UIDL", Tls::None,
         [](LoopbackPop3Server& s, bool on) { s.GoSilentAfterUidl(on); }, "UIDL", 0},
        {"stopped before it began", Tls::None, [](LoopbackPop3Server&, bool) {}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        paths::testing::TempRoot fresh; // its own state folder
        ASSERT_NO_FATAL_FAILURE(StartAfresh());
        CallStop stop;
        Pop3FeedJob job;
        // Declared before the server, so that a pass still held when a check
        // fails is freed by the server's end before the future waits for it.
        std::future<Pop3FeedOutcome> pass;
        LoopbackPop3Server server("jane", "s3cret", c.tls, cert.certFile, cert.keyFile);
        ASSERT_TRUE(server.Ok());
        for (const char* id : {"a", "b", "c"})
            server.AddMail(id, Mail(std::string("Mail ") + id, "Fri, 25 Dec 2009 10:00:00 +0000"));
        c.play(server, true);
        job = Job(server);
        job.lastSyncTime = ""; // every mail is wanted, none looked at first
        job.caFile = cert.certFile;
        job.deadline = seconds(120);
        job.stop = &stop;
        if (!c.stopAfter)
            stop.Request();
        pass = std::async(std::launch::async, [&job] { return RunPop3Feed(job, kNow); });
        if (c.stopAfter) {
            const auto seen = [&] {
                const auto commands = server.Commands();
                return std::find(commands.begin(), commands.end(), c.stopAfter) != commands.end();
            };
            for (int i = 0; i < 2000 && !seen(); ++i)
                std::this_thread::sleep_for(milliseconds(10));
            ASSERT_TRUE(seen());
            stop.Request();
        }
        const auto start = steady_clock::now();
        // Far below the deadline: only the stop can have ended the pass.
        ASSERT_EQ(pass.wait_for(seconds(10)), std::future_status::ready);
        EXPECT_LT(steady_clock::now() - start, seconds(10));
        Pop3FeedOutcome out = pass.get();
        EXPECT_EQ(out.result, 1);
        EXPECT_TRUE(out.stopped);
        EXPECT_FALSE(out.outOfTime);
        EXPECT_EQ(out.landed, c.landed);
        EXPECT_EQ(Files(inbox).size(), c.landed);
        if (!c.stopAfter) {
            EXPECT_TRUE(server.Commands().empty());
        }

        c.play(server, false);
        job.stop = nullptr;
        job.deadline = seconds(20);
        out = RunPop3Feed(job, kNow);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.landed, 3 - c.landed);
        EXPECT_EQ(Files(inbox).size(), 3u);
    }
}

// The pass's bounds come from the component's settings when it is called
// the way the mail feed calls it.
TEST_F(Pop3Feed, TheComponentTakesItsBoundsFromItsSettings) {
    EXPECT_EQ(FeedCallDeadline(), kDefaultFeedCallDeadline);
    EXPECT_EQ(FeedMessageLimit(), kDefaultFeedMessageLimit);
    RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kFeedSettingsKey), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(kFeedCallDeadlineValue, 2), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORD(kFeedMessageLimitValue, 4096), ERROR_SUCCESS);
    EXPECT_EQ(FeedCallDeadline(), std::chrono::seconds(2));
    EXPECT_EQ(FeedMessageLimit(), 4096u);

    void* object = nullptr;
    std::string error;
    ASSERT_EQ(CreateFeedObject(CLSID_FeedCommunicationLayer, IID_IFeedCommunicationLayer, &object,
                               &error),
              S_OK)
        << error;
    auto* layer = static_cast<IFeedCommunicationLayer*>(object);
    LoopbackPop3Server server("jane", "s3cret");
    server.AddMail("a", Mail("A", "Fri, 25 Dec 2009 10:00:00 +0000"));
    server.GoSilentAfterUidl();
    const auto start = std::chrono::steady_clock::now();
    LONG result = 7;
    // What the pass says on the error output names what ended it.
    auto pass = [&](int port) {
        ::testing::internal::CaptureStderr();
        result = 7;
        EXPECT_EQ(layer->SyncPop3Mail("127.0.0.1", port, 0, "jane", "s3cret", 0, 1,
                                      "K:\\Mail\\Inbox", "19700101000000", &result),
                  S_OK);
        return ::testing::internal::GetCapturedStderr();
    };
    std::string said = pass(server.Port());
    EXPECT_EQ(result, kFeedError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(said.find("the mail pass was cut off after 2 s (FeedCallDeadline)"),
              std::string::npos)
        << said;

    // Past the size limit: left on the server.
    server.GoSilentAfterUidl(false);
    server.AddMail("big", Mail("Big", "Fri, 25 Dec 2009 11:00:00 +0000", std::string(8000, 'y')));
    said = pass(server.Port());
    EXPECT_EQ(result, kFeedError);
    EXPECT_EQ(Files(inbox).size(), 1u);
    EXPECT_NE(said.find("1 mail(s) larger than 4096 bytes (FeedMessageLimit)"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("cut off"), std::string::npos) << said;

    // No server at all: said so, not blamed on the deadline.
    int gone = 0;
    {
        LoopbackPop3Server closed("jane", "s3cret");
        gone = closed.Port();
    }
    said = pass(gone);
    EXPECT_EQ(result, kFeedError);
    EXPECT_NE(said.find("kestrunefeed: the mail pass ended early: "), std::string::npos) << said;
    EXPECT_NE(said.find("onnect"), std::string::npos) << said;
    EXPECT_EQ(said.find("cut off"), std::string::npos) << said;
    layer->Release();
}
