// The POP3 feed against a POP3 server on 127.0.0.1 started by each test:
// mails land once and stay on the server, a bad login or a server error
// loses nothing, outside subjects stay inside the folder, and TLS servers
// are accepted only when their certificate is trusted.
#include "platform/feed/Pop3Feed.h"
#include "platform/feed/testing/LoopbackPop3Server.h"
#include "platform/feed/testing/TestCert.h"
#include "platform/paths/DosDevices.h"
#include "platform/paths/testing/ScopedTimeZone.h"
#include "platform/paths/testing/TempRoot.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>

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
        ASSERT_TRUE(paths::DefineDosDevice(0, "K:", drive));
        fs::remove_all(inbox);
        fs::create_directories(inbox);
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
